// The token request over zem_http.
#include <chrono>

#include <fmt/format.h>

#include "zem_http/client.hpp"
#include "zem_json/reader.hpp"
#include "zem_multiplayer/settings.hpp"

namespace zem_multiplayer {

namespace {

constexpr std::size_t kReplyCap = 64 * 1024;

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

zem::Result<std::string> fetch_realtime_token(const TokenSource& source, const std::atomic<bool>* cancel) {
  if (source.token_url().empty()) return zem::fail("set the backend token URL in Project \u2192 Multiplayer");
  auto parts = zem_http::parse_url(source.token_url());
  if (!parts) return zem::fail(parts.error());
  // The reply carries a credential: plain HTTP only on this machine.
  if (parts->scheme != "https" && !zem_http::is_loopback_host(parts->host))
    return zem::fail("the token URL must use https:// (plain http:// only to this machine)");

  // One agent per request: fetches from several connection threads run at
  // once and an agent serves one thread at a time.
  zem_http::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.limits.total = std::chrono::seconds(15);
  options.limits.connect = std::chrono::seconds(15);
  options.max_redirects = 0;
  zem_http::Client agent(options);

  zem_http::Request request;
  request.cancel = cancel;
  request.method = "POST";
  request.url = source.token_url();
  request.headers.push_back({"content-type", "application/json"});
  request.body = fmt::format("{{\"environment\":{},\"sid\":{}}}", json_string(source.environment()),
                             json_string(source.client_id()));
  auto response = agent.send(request);
  if (!response) return zem::fail(response.error());
  auto body = response->read_all(kReplyCap);
  if (!body) return zem::fail(body.error());
  const auto status = response->status();
  if (status >= 200 && status < 300) return token_from_reply(*body);
  // A refusal may say why in {"error": {"message": ...}}.
  zem_json::Reader reader(*body);
  zem_json::Value reply;
  if (reader.read_any(reply) && reader.finish())
    if (const auto* error = reply.find("error"); error && error->is_object())
      if (const auto* message = error->find("message"); message && message->is_string())
        return zem::fail(zem::Error(message->as_string()));
  return zem::fail("the token endpoint answered {}", status);
}

}  // namespace zem_multiplayer
