// The sign-in session with the user's Zem account: the saved token, the
// account's details and a device-code sign-in under way. The assistant, the
// Circuit Manager and the circuits' registry calls share one session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zem_orvo/client.hpp"
#include "zem_orvo/sign_in.hpp"

namespace zem_editor {

// A device-code sign-in under way; `code` arrives from the worker.
struct PendingSignIn {
  zem_orvo::SignInHandle handle;
  std::optional<zem_orvo::DeviceCode> code;
};

enum class SignInStage : std::uint8_t { SignedOut, Pending, SignedIn };

struct Account {
  bool started = false;  // the saved token was looked for
  // The saved token's file; found in the settings folder the first time
  // when not set.
  std::optional<std::filesystem::path> token_file;
  std::optional<std::string> token;
  std::optional<zem_orvo::OrvoAccount> details;
  std::optional<PendingSignIn> sign_in;
  std::optional<std::string> sign_in_notice;  // why the last sign-in ended without a token
  // Makes the sign-in worker's client; tests point it at their server.
  std::function<zem_orvo::OrvoClient()> make_client;
};

SignInStage sign_in_stage(const Account& account);

// Looks for the saved token once (the token file found in the settings
// folder when none is set), then takes the sign-in worker's events: a code
// to show, a token, or why the sign-in ended without one.
void account_frame(Account& account);

// Starts the device-code sign-in under this client name, ending one under
// way first.
void start_sign_in(Account& account, std::string_view client_name);
// Ends a pending sign-in.
void cancel_sign_in(Account& account);
// Forgets the token (and removes its file) and the account's details.
void sign_out(Account& account);

}  // namespace zem_editor
