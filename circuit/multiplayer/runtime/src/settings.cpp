#include "zem_multiplayer/settings.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_json/reader.hpp"
#include "zem_toml/document.hpp"

namespace zem_multiplayer {

MultiplayerSettings read_multiplayer_settings(std::string_view text) {
  MultiplayerSettings s;
  auto doc = zem_toml::parse(text);
  if (!doc) return s;
  const auto* entry = doc->table().find(kCircuitId);
  if (!entry || !entry->table()) return s;
  const auto& table = *entry->table();
  const std::pair<std::string_view, std::string*> fields[] = {{"environment", &s.environment},
                                                              {"world", &s.world},
                                                              {"tokens", &s.tokens},
                                                              {"token_url", &s.token_url},
                                                              {"connect_url", &s.connect_url}};
  for (const auto& [key, field] : fields) {
    const auto* v = table.find(key);
    if (!v || !v->string()) continue;
    const std::string_view trimmed = zem::text::trim_white_space(*v->string());
    if (!trimmed.empty()) *field = std::string(trimmed);
  }
  return s;
}

bool multiplayer_circuit_enabled(std::string_view lock_text) {
  return zem_circuit::circuit_enabled_in_lock(lock_text, kCircuitId);
}

std::string service_base_url(std::string_view connect_url) {
  std::string s(connect_url);
  if (const auto at = s.find("wss://"); at != std::string::npos) s.replace(at, 6, "https://");
  if (const auto at = s.find("ws://"); at != std::string::npos) s.replace(at, 5, "http://");
  while (!s.empty() && s.back() == '/') s.pop_back();
  constexpr std::string_view kSuffix = "/realtime/connect";
  while (s.ends_with(kSuffix)) s.resize(s.size() - kSuffix.size());
  return s;
}

std::string token_endpoint(const MultiplayerSettings& settings) {
  if (settings.tokens == "backend") return settings.token_url;
  return fmt::format("{}/multiplayer/tokens/anonymous", service_base_url(settings.connect_url));
}

zem::Result<std::string> token_from_reply(std::string_view body) {
  zem_json::Reader reader(body);
  zem_json::Value v;
  if (!reader.read_any(v) || !reader.finish()) return zem::fail(reader.take_error().to_error());
  if (v.is_object()) {
    if (const auto* token = v.find("token"); token && token->is_string()) return token->as_string();
    if (const auto* error = v.find("error"); error && error->is_object())
      if (const auto* message = error->find("message"); message && message->is_string())
        return zem::fail(zem::Error(message->as_string()));
  }
  return zem::fail("no token in the reply");
}

struct TokenSource::Helper {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<zem::Result<std::string>> result;
  // Set when nobody waits for the answer any more: the request ends early,
  // so joining the helper never waits for the full request limit.
  std::atomic<bool> cancel{false};
  std::thread thread;
};

TokenSource::~TokenSource() {
  std::lock_guard lock(helpers_mutex_);
  for (auto& h : helpers_) h->cancel.store(true);
  for (auto& h : helpers_)
    if (h->thread.joinable()) h->thread.join();
}

zem::Result<std::string> TokenSource::fetch(const std::atomic<bool>& stop) const {
  if (token_url_.empty()) return fetch_realtime_token(*this);
  Helper* helper = nullptr;
  {
    std::lock_guard lock(helpers_mutex_);
    // Helpers that have answered are finishing: collect them.
    std::erase_if(helpers_, [](std::shared_ptr<Helper>& h) {
      bool answered = false;
      {
        std::lock_guard l(h->mutex);
        answered = h->result.has_value();
      }
      if (answered && h->thread.joinable()) h->thread.join();
      return answered;
    });
    auto owned = std::make_shared<Helper>();
    helper = owned.get();
    try {
      helper->thread = std::thread([helper, url = token_url_, environment = environment_, id = client_id_] {
        TokenSource request(url, environment, id);
        auto r = fetch_realtime_token(request, &helper->cancel);
        std::lock_guard l(helper->mutex);
        helper->result = std::move(r);
        helper->done.notify_all();
      });
    } catch (const std::system_error&) {
      return fetch_realtime_token(*this);
    }
    helpers_.push_back(std::move(owned));
  }
  std::unique_lock lock(helper->mutex);
  while (!helper->result) {
    if (stop.load()) {
      helper->cancel.store(true);
      return zem::fail("stopped");
    }
    helper->done.wait_for(lock, std::chrono::milliseconds(20));
  }
  return *helper->result;
}

}  // namespace zem_multiplayer
