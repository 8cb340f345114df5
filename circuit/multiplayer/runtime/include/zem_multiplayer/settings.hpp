// What the runtime reads before it connects: whether circuits.lock enables
// the Circuit "zem.multiplayer", the project's multiplayer settings from
// circuits.settings.toml, the service's base address, the token endpoint,
// and the token request itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_realtime/connection.hpp"

namespace zem_multiplayer {

inline constexpr std::string_view kCircuitId = "zem.multiplayer";
inline constexpr std::string_view kDefaultConnectUrl = "wss://api.zem.dev/api/v1/realtime/connect";
inline constexpr std::string_view kUserAgent = "Zem/0.1.5 zem_multiplayer";

struct MultiplayerSettings {
  std::string environment;  // empty: multiplayer stays off
  std::string world = "main";
  std::string tokens = "anonymous";  // "backend" uses token_url
  std::string token_url;
  std::string connect_url = std::string(kDefaultConnectUrl);
  friend bool operator==(const MultiplayerSettings&, const MultiplayerSettings&) = default;
};

// The table keyed "zem.multiplayer" (one key holding the dot) of the
// settings text; unusable text, tables or values give the defaults. String
// values are trimmed; blank ones give the default.
MultiplayerSettings read_multiplayer_settings(std::string_view settings_text);

// Whether some [[circuit]] entry of the lock text with id "zem.multiplayer"
// is switched on (a missing or non-boolean `enabled` counts as on).
bool multiplayer_circuit_enabled(std::string_view lock_text);

// "wss://" as "https://", "ws://" as "http://", trailing "/" and
// "/realtime/connect" suffixes removed.
std::string service_base_url(std::string_view connect_url);

// `token_url` when `tokens` is exactly "backend", else the service's
// anonymous endpoint under service_base_url(connect_url).
std::string token_endpoint(const MultiplayerSettings& settings);

// Posts {"environment", "sid"} to the token endpoint over HTTPS (plain HTTP
// only to a loopback host), user agent "Zem/0.1.5 zem_multiplayer", 15 s
// per request, server certificates verified.
// A request runs on a helper thread, so a stop ends the wait at once; the
// source waits for its helpers when it goes (each ends within the request's
// 15 s limit).
class TokenSource final : public zem_realtime::TokenSource {
public:
  TokenSource(std::string token_url, std::string environment, std::string client_id)
      : token_url_(std::move(token_url)), environment_(std::move(environment)), client_id_(std::move(client_id)) {}
  ~TokenSource() override;
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;
  zem::Result<std::string> fetch(const std::atomic<bool>& stop) const override;

  const std::string& token_url() const { return token_url_; }
  const std::string& environment() const { return environment_; }
  const std::string& client_id() const { return client_id_; }

private:
  struct Helper;
  std::string token_url_;
  std::string environment_;
  std::string client_id_;
  mutable std::mutex helpers_mutex_;
  mutable std::vector<std::shared_ptr<Helper>> helpers_;
};

// The token of one request, or an error with the reply's error message,
// the HTTP client's or JSON reader's text, or "no token in the reply". A
// `cancel` that turns true ends the request early.
zem::Result<std::string> fetch_realtime_token(const TokenSource& source, const std::atomic<bool>* cancel = nullptr);

// The token out of a reply body: {"token": text} gives the token, {"error":
// {"message": text}} fails with that text, anything else with "no token in
// the reply".
zem::Result<std::string> token_from_reply(std::string_view body);

}  // namespace zem_multiplayer
