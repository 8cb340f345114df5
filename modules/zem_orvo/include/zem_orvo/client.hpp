// The assistant's account service client: its base address, the optional
// sign-in token and one HTTP agent, and the account record the panel shows.
// Only the device-code sign-in talks to the service in this version; the
// account, modes and chat calls are not part of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_http/client.hpp"

namespace zem_orvo {

inline constexpr std::string_view kOrvoUserAgent = "Zem/0.1.5 zem_orvo";
// Used when ZEM_ORVO_API is unset or blank.
inline constexpr std::string_view kDefaultOrvoApi = "https://orvo.zem.dev/api/v1";

struct OrvoClient {
  std::string base;  // without trailing "/"
  std::optional<std::string> token;
  // Shared so that the record copies; one thread at a time sends through it.
  std::shared_ptr<zem_http::Client> agent;
};

// A client for `base` (every trailing "/" removed) carrying `token`, whose
// agent allows 300 s per request and 15 s to connect.
OrvoClient orvo_client_new(std::string base, std::optional<std::string> token);

// ZEM_ORVO_API when set and not blank (trimmed), else kDefaultOrvoApi.
std::string orvo_api_base();

// Whether the service at `base` may receive the token and send one: an
// https address, or http to a loopback host. Fails with the reason.
zem::Result<void> check_service_address(std::string_view base);

// Whether an address the service gave may be opened in the browser: https
// only.
bool is_browser_address(std::string_view address);

// The account record of the service, once known.
struct OrvoAccount {
  std::string name;          // the account's details line
  std::int64_t credits = 0;  // the balance
  std::string credits_url;   // where credits are bought
  std::string account_url;   // the account's page
  friend bool operator==(const OrvoAccount&, const OrvoAccount&) = default;
};

}  // namespace zem_orvo
