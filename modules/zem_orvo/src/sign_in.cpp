/*
 * Runs the device-code sign-in on its own thread and reports it as events. start_orvo_sign_in
 * makes the channel and the cancel flag, moves the sending end into a Worker and detaches the
 * thread. The worker asks for a device code, sends it to the panel, then waits and polls in turn
 * until an answer settles the sign-in or the code runs out. The cancel flag is the only state both
 * sides share; everything else belongs to the worker.
 */
#include "zem_orvo/sign_in.hpp"

#include <thread>

#include <fmt/format.h>

#include "zem_json/codec.hpp"
#include "zem_orvo/token.hpp"

namespace zem_orvo {
namespace {

// The bound post hands to read_all, so that a reply body cannot grow without limit in memory.
constexpr std::size_t kMaxReply = 64 * 1024;
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The fields marked kRequired must be present for the reply to be read. The two optional ones may
// be missing: run passes the complete address on as it is and replaces a missing interval with 5.
struct DeviceCodeReply {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::int64_t expires_in = 0;
  std::optional<std::int64_t> interval;
  static constexpr std::string_view kRecordName = "the device code reply";
  static constexpr auto kFields =
      std::tuple{zem_json::field("device_code", &DeviceCodeReply::device_code, zem_json::kRequired),
                 zem_json::field("user_code", &DeviceCodeReply::user_code, zem_json::kRequired),
                 zem_json::field("verification_uri", &DeviceCodeReply::verification_uri, zem_json::kRequired),
                 zem_json::field("verification_uri_complete", &DeviceCodeReply::verification_uri_complete),
                 zem_json::field("expires_in", &DeviceCodeReply::expires_in, zem_json::kRequired),
                 zem_json::field("interval", &DeviceCodeReply::interval)};
};

struct TokenReply {
  std::string access_token;
  static constexpr std::string_view kRecordName = "the token reply";
  static constexpr auto kFields =
      std::tuple{zem_json::field("access_token", &TokenReply::access_token, zem_json::kRequired)};
};

struct ErrorReply {
  std::string error;
  std::optional<std::string> error_description;
  static constexpr std::string_view kRecordName = "the error reply";
  static constexpr auto kFields = std::tuple{zem_json::field("error", &ErrorReply::error, zem_json::kRequired),
                                             zem_json::field("error_description", &ErrorReply::error_description)};
};

using Clock = std::chrono::steady_clock;

// Carries every HTTP status, not just 200: a poll that is still pending arrives as an error status
// with a JSON body, so post leaves the judgement to its caller.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// Owns the channel's sending end, so the channel closes when the worker is destroyed at the end of
// its thread. That is how a receiver learns that no more events come.
class Worker {
public:
  Worker(OrvoClient client, std::string client_name, std::optional<std::filesystem::path> token_file,
         SignInPacing pacing, zem::Sender<SignInEvent> events, std::shared_ptr<std::atomic<bool>> cancel)
      : client_(std::move(client)),
        client_name_(std::move(client_name)),
        token_file_(std::move(token_file)),
        pacing_(pacing),
        events_(std::move(events)),
        cancel_(std::move(cancel)) {}

  // Each return through fail or signed_in sends the closing event. A cancelled wait or a closed
  // channel returns without one.
  void run() {
    // Comes before the first post, so a refused address never receives a request.
    if (auto checked = check_service_address(client_.base); !checked) return fail(checked.error().to_string());
    auto asked = post("/oauth/device/code", "client_id=" + zem_http::url_encode(client_name_));
    if (!asked) return fail(asked.error());
    if (asked->status != 200) return fail(refusal(*asked));
    auto code = zem_json::read_text<DeviceCodeReply>(asked->body);
    if (!code)
      return fail(fmt::format("The account service sent an unreadable sign-in code: {}", code.error().message));
    // Counted from the moment the reply was read, on a steady clock that changes to the system
    // time don't move. With 600 and the normal pacing the code lasts ten minutes; a negative
    // lifetime counts as 0.
    const Clock::time_point deadline = Clock::now() + std::max<std::int64_t>(code->expires_in, 0) * pacing_.second;
    std::int64_t interval = std::max<std::int64_t>(code->interval.value_or(5), 0);
    // A failed send means nobody is left to show the code, so polling would be pointless.
    if (!events_.send(
            DeviceCode{code->user_code, code->verification_uri, code->verification_uri_complete, code->expires_in}))
      return;
    // The same form serves every poll. Values are URL-encoded because a bare "+" would be decoded
    // as a space: "dev/1+" goes out as "dev%2F1%2B".
    const std::string form =
        fmt::format("grant_type={}&device_code={}&client_id={}", zem_http::url_encode(kDeviceGrant),
                    zem_http::url_encode(code->device_code), zem_http::url_encode(client_name_));
    while (true) {
      if (!wait(interval * pacing_.second)) return;
      // Tested after the wait and before the request, so a code that ran out during the wait is
      // not polled again.
      if (Clock::now() >= deadline) return fail(std::string(kSignInExpired));
      auto polled = post("/oauth/token", form);
      if (!polled) return fail(polled.error());
      if (polled->status == 200) return signed_in(*polled);
      auto error = zem_json::read_text<ErrorReply>(polled->body);
      if (!error) return fail(refusal(*polled));
      if (error->error == "authorization_pending") continue;
      if (error->error == "slow_down") {
        // The longer interval holds for all later polls: 5 becomes 10, and 15 after a second
        // slow_down.
        interval += 5;
        continue;
      }
      if (error->error == "access_denied") return fail(std::string(kSignInDenied));
      if (error->error == "expired_token") return fail(std::string(kSignInExpired));
      return fail(fmt::format("The sign-in failed: {}", error->error_description.value_or(error->error)));
    }
  }

private:
  zem::Expected<Answer, std::string> post(std::string_view path, std::string form) {
    zem_http::Request request;
    request.method = "POST";
    request.url = client_.base + std::string(path);
    request.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
    request.body = std::move(form);
    // A raw pointer is enough here, since cancel_ keeps the flag alive for as long as the worker
    // runs.
    request.cancel = cancel_.get();
    auto answer = client_.agent->send(request);
    if (!answer)
      return std::unexpected(fmt::format("Couldn't reach the account service: {}", answer.error().to_string()));
    auto body = answer->read_all(kMaxReply);
    if (!body) return std::unexpected(fmt::format("Couldn't reach the account service: {}", body.error().to_string()));
    return Answer{answer->status(), std::move(*body)};
  }

  // Prefers the service's description, then its error code, and falls back to the status number
  // when the body is not a readable error.
  static std::string refusal(const Answer& answer) {
    if (auto error = zem_json::read_text<ErrorReply>(answer.body))
      return fmt::format("The sign-in failed: {}", error->error_description.value_or(error->error));
    return fmt::format("The account service answered {}.", answer.status);
  }

  void signed_in(const Answer& answer) {
    auto reply = zem_json::read_text<TokenReply>(answer.body);
    // The reply's text may hold the token: it is never part of a message.
    if (!reply || !is_orvo_token(reply->access_token))
      return fail("The account service sent a sign-in token of an unexpected form.");
    SignedIn done{std::move(reply->access_token), std::nullopt};
    if (token_file_) {
      // A failed save does not fail the sign-in: the token is still delivered, with the reason
      // beside it.
      if (auto saved = save_orvo_token(*token_file_, done.token); !saved) done.save_error = saved.error().to_string();
    }
    (void)events_.send(std::move(done));  // a closed panel no longer listens
  }

  void fail(std::string reason) { (void)events_.send(SignInFailed{std::move(reason)}); }

  // Sleeps in short steps so that a cancel ends the worker soon; false
  // once cancelled.
  bool wait(std::chrono::milliseconds span) {
    const Clock::time_point until = Clock::now() + span;
    while (!cancel_->load()) {
      const Clock::time_point now = Clock::now();
      if (now >= until) return true;
      // Sleeps at most 50 ms at a time, or just the remainder if that is shorter. A zero span
      // returns at once, but the cancel flag is still looked at first.
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return false;
  }

  OrvoClient client_;
  std::string client_name_;
  std::optional<std::filesystem::path> token_file_;
  SignInPacing pacing_;
  zem::Sender<SignInEvent> events_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace

SignInHandle start_orvo_sign_in(OrvoClient client, std::string client_name,
                                std::optional<std::filesystem::path> token_file, SignInPacing pacing) {
  auto [sender, receiver] = zem::make_channel<SignInEvent>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The worker gets its own copy of the cancel pointer before the handle takes the original, so
  // the flag outlives whichever side ends first.
  std::thread([worker = Worker(std::move(client), std::move(client_name), std::move(token_file), pacing,
                               std::move(sender), cancel)]() mutable {
    worker.run();
  }).detach();
  return SignInHandle{std::move(receiver), std::move(cancel)};
}

}  // namespace zem_orvo
