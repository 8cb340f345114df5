// The device-code sign-in (OAuth 2.0 device authorization grant) on a worker
// thread: ask the service for a device code, show the user code and the
// verification address, and poll until the user approves, denies, or the
// code expires. The worker reports through a channel polled by the panel.
//
// Endpoints, relative to the client's base address:
//   POST {base}/oauth/device/code   client_id   -> device_code, user_code,
//        verification_uri, [verification_uri_complete], expires_in, [interval]
//   POST {base}/oauth/token         grant_type=urn:ietf:params:oauth:grant-type:device_code,
//        device_code, client_id     -> 200 access_token | 400 error
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zem_base/channel.hpp"
#include "zem_orvo/client.hpp"

namespace zem_orvo {

// The code the user checks in the browser, and where to approve it.
struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::int64_t expires_in = 0;  // seconds
};

// The sign-in ended with a token; `save_error` tells why it was not kept
// for the next start (the token still serves this session).
struct SignedIn {
  std::string token;
  std::optional<std::string> save_error;
};

// The sign-in ended without a token; `reason` is shown on the intro.
struct SignInFailed {
  std::string reason;
};

using SignInEvent = std::variant<DeviceCode, SignedIn, SignInFailed>;

// How long the service's seconds last. The device grant counts its polling
// interval, slow-down step and expiry in seconds; tests shorten the unit.
struct SignInPacing {
  std::chrono::milliseconds second{1000};
};

// A running sign-in: its events, and the flag that cancels it.
struct SignInHandle {
  zem::Receiver<SignInEvent> events;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Starts the sign-in of `client_name` against the client's service on a
// worker thread (detached; it ends soon after `cancel` is raised). On
// approval the token is saved to `token_file` when one is given.
SignInHandle start_orvo_sign_in(OrvoClient client, std::string client_name,
                                std::optional<std::filesystem::path> token_file = std::nullopt,
                                SignInPacing pacing = {});

// The reasons shown when a sign-in ends without a token.
inline constexpr std::string_view kSignInExpired = "The sign-in code expired. Sign in again to get a new one.";
inline constexpr std::string_view kSignInDenied = "The sign-in was denied in the browser.";

}  // namespace zem_orvo
