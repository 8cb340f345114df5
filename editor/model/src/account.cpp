/*
 * Keeps the sign-in state in one Account that the caller passes to every function. The first
 * account_frame call loads a stored token, and each call then drains the events of a pending
 * sign-in. start_sign_in opens that pending sign-in, cancel_sign_in and sign_out end it, and
 * sign_in_stage derives the stage from the fields that are set.
 */
#include "zem_editor_model/account.hpp"

#include <utility>
#include <variant>

#include "zem_base/log.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_orvo/token.hpp"

namespace zem_editor {

namespace {

void take_sign_in_events(Account& account) {
  while (account.sign_in) {
    std::optional<zem_orvo::SignInEvent> event;
    const zem::RecvStatus status = account.sign_in->handle.events.try_recv(event);
    // An empty queue leaves the sign-in pending, so the next frame looks again.
    if (status == zem::RecvStatus::Empty) return;
    if (status == zem::RecvStatus::Closed) {
      account.sign_in.reset();
      account.sign_in_notice = "The sign-in ended unexpectedly. Try again.";
      return;
    }
    if (auto* code = std::get_if<zem_orvo::DeviceCode>(&*event)) {
      account.sign_in->code = std::move(*code);
    } else if (auto* done = std::get_if<zem_orvo::SignedIn>(&*event)) {
      account.token = std::move(done->token);
      account.sign_in.reset();
      account.sign_in_notice.reset();
      // A token that could not be stored still signs the user in for this run, so the fault is
      // logged and not shown as a failed sign-in.
      if (done->save_error)
        zem::log::target("zem_orvo")->warn("keeping the sign-in for the next start: {}", *done->save_error);
    } else if (auto* failed = std::get_if<zem_orvo::SignInFailed>(&*event)) {
      account.sign_in_notice = std::move(failed->reason);
      account.sign_in.reset();
    }
  }
}

}  // namespace

SignInStage sign_in_stage(const Account& account) {
  // The token is tested first, so a sign-in started while a token is held still reports SignedIn.
  if (account.token) return SignInStage::SignedIn;
  if (account.sign_in) return SignInStage::Pending;
  return SignInStage::SignedOut;
}

void account_frame(Account& account) {
  if (!account.started) {
    account.started = true;
    if (!account.token_file) {
      if (auto folder = settings_dir()) account.token_file = zem_orvo::orvo_token_path(*folder);
    }
    // A token or token file the caller set beforehand is kept.
    if (account.token_file && !account.token) account.token = zem_orvo::load_orvo_token(*account.token_file);
    // The account refresh starts here once the service's account call is
    // part of the editor.
  }
  take_sign_in_events(account);
}

void start_sign_in(Account& account, std::string_view client_name) {
  cancel_sign_in(account);
  zem_orvo::OrvoClient client =
      account.make_client ? account.make_client() : zem_orvo::orvo_client_new(zem_orvo::orvo_api_base(), std::nullopt);
  // The token file goes in as it stands now, so account_frame should have run first unless the
  // caller set it.
  account.sign_in = PendingSignIn{
      zem_orvo::start_orvo_sign_in(std::move(client), std::string(client_name), account.token_file), std::nullopt};
  account.sign_in_notice.reset();
}

void cancel_sign_in(Account& account) {
  if (!account.sign_in) return;
  // The flag is reached through the handle, so it must be raised before the reset drops it.
  account.sign_in->handle.cancel->store(true);
  account.sign_in.reset();
}

void sign_out(Account& account) {
  // Ending the pending sign-in first keeps a late SignedIn event from putting a token back.
  cancel_sign_in(account);
  account.token.reset();
  account.details.reset();
  if (account.token_file) {
    if (auto removed = zem_orvo::remove_orvo_token(*account.token_file); !removed)
      zem::log::target("zem_orvo")->warn("signing out: {}", removed.error().to_string());
  }
}

}  // namespace zem_editor
