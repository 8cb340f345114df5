/*
 * Builds the account service client and decides which addresses it may use. orvo_api_base picks
 * the base address, and orvo_client_new strips its trailing slashes and attaches the HTTP agent.
 * Neither judges the address: the sign-in calls check_service_address before its first request.
 */
#include "zem_orvo/client.hpp"

#include <cstdlib>

#include "zem_base/text.hpp"

namespace zem_orvo {

OrvoClient orvo_client_new(std::string base, std::optional<std::string> token) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  zem_http::ClientOptions options;
  options.user_agent = std::string(kOrvoUserAgent);
  options.limits.total = std::chrono::seconds(300);
  options.limits.connect = std::chrono::seconds(15);
  return OrvoClient{std::move(base), std::move(token), std::make_shared<zem_http::Client>(std::move(options))};
}

std::string orvo_api_base() {
  if (const char* value = std::getenv("ZEM_ORVO_API")) {
    const std::string_view text(value);
    // A value that is not valid UTF-8 counts as unset, just as a blank one does, and the default
    // address is used.
    if (!zem::text::invalid_utf8_at(text)) {
      const std::string_view trimmed = zem::text::trim_white_space(text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(kDefaultOrvoApi);
}

zem::Result<void> check_service_address(std::string_view base) {
  auto parts = zem_http::parse_url(base);
  if (!parts) return zem::fail(std::move(parts), "reading the account service address");
  if (parts->scheme == "https" || zem_http::is_loopback_host(parts->host)) return {};
  return std::unexpected(zem::Error::format("the account service address must use https: {}", base));
}

bool is_browser_address(std::string_view address) {
  auto parts = zem_http::parse_url(address);
  // The address must parse before its scheme and host can be read; one without a host is refused.
  return parts && parts->scheme == "https" && !parts->host.empty();
}

}  // namespace zem_orvo
