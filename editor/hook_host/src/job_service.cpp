#include "zem_editor_hook_host/job_service.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_http/client.hpp"
#include "zem_json/codec.hpp"

namespace zem_editor::hook_host {

namespace {

constexpr std::size_t kAnswerCap = 1024 * 1024;

struct RemoteJobWire : RemoteJob {
  static constexpr std::string_view kRecordName = "RemoteJob";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &RemoteJob::id, zem_json::kRequired),
                                             zem_json::field("status", &RemoteJob::status),
                                             zem_json::field("cancel_requested", &RemoteJob::cancel_requested)};
};

struct JobAnswer {
  static constexpr std::string_view kRecordName = "JobAnswer";
  RemoteJobWire job;
  static constexpr auto kFields = std::tuple{zem_json::field("job", &JobAnswer::job, zem_json::kRequired)};
};

struct ErrorDetail {
  static constexpr std::string_view kRecordName = "ErrorDetail";
  std::string code;
  std::string message;
  static constexpr auto kFields = std::tuple{zem_json::field("code", &ErrorDetail::code, zem_json::kRequired),
                                             zem_json::field("message", &ErrorDetail::message, zem_json::kRequired)};
};

struct ErrorBody {
  static constexpr std::string_view kRecordName = "ErrorBody";
  ErrorDetail error;
  static constexpr auto kFields = std::tuple{zem_json::field("error", &ErrorBody::error, zem_json::kRequired)};
};

RegistryError network(std::string_view why) {
  return RegistryError{"network", fmt::format("Couldn't reach the Circuit API: {}", why), 0};
}

zem::Error as_error(const RegistryError& e) { return zem::Error(e.message); }

}  // namespace

std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> circuit_api_base_from_env() {
  const char* value = ::getenv("ZEM_CIRCUIT_API");
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (zem::text::invalid_utf8_at(text) || zem::text::trim_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

struct HttpHookJobService::Impl {
  std::string base;
  std::optional<std::string> token;
  zem_http::Client client;

  // Sends one JSON request; the answer's text on a 2xx status.
  RegistryResult<std::string> send(std::string method, const std::string& path, std::string body) {
    zem_http::Request request;
    request.method = std::move(method);
    request.url = base + path;
    request.headers.push_back({"content-type", "application/json"});
    if (token) request.credentials.push_back({"authorization", fmt::format("Bearer {}", *token)});
    request.body = std::move(body);
    auto response = client.send(request);
    if (!response) return std::unexpected(network(response.error().to_string()));
    auto read = response->read_all(kAnswerCap);
    std::string text = read && !zem::text::invalid_utf8_at(*read) ? std::move(*read) : std::string();
    const std::uint16_t status = response->status();
    if (status < 200 || status > 299) {
      if (auto err = zem_json::read_text<ErrorBody>(text))
        return std::unexpected(RegistryError{err->error.code, err->error.message, status});
      return std::unexpected(
          RegistryError{fmt::format("http_{}", status), fmt::format("The Circuit API answered {}.", status), status});
    }
    return text;
  }

  RegistryResult<RemoteJob> job_answer(RegistryResult<std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    auto answer = zem_json::read_text<JobAnswer>(*text);
    if (!answer) return std::unexpected(network(answer.error().to_string()));
    return static_cast<RemoteJob>(answer->job);
  }
};

HttpHookJobService::HttpHookJobService(std::string base, std::optional<std::string> token)
    : impl_(std::make_unique<Impl>(Impl{
          std::move(base), std::move(token),
          zem_http::Client(zem_http::ClientOptions{
              fmt::format("Zem/{} zem_circuit", zem_circuit::engine_version().to_string()), {}, 10})})) {
  while (!impl_->base.empty() && impl_->base.back() == '/') impl_->base.pop_back();
}

HttpHookJobService::~HttpHookJobService() = default;

RegistryResult<RemoteJob> HttpHookJobService::create_job(std::string_view hook, std::string_view project,
                                                         std::string_view stage) {
  zem_json::TextWriter w(false);
  w.begin_object();
  w.key("hook");
  w.string(hook);
  w.key("project");
  w.string(project);
  w.key("stage");
  w.string(stage);
  w.key("zem");
  w.string(zem_circuit::engine_version().to_string());
  w.end_object();
  return impl_->job_answer(impl_->send("POST", "/hook/jobs", w.take()));
}

RegistryResult<RemoteJob> HttpHookJobService::update_job(std::string_view job_id, const JobUpdate& change) {
  zem_json::TextWriter w(false);
  w.begin_object();
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(key);
    w.string(*v);
  };
  text("status", change.status);
  text("stage", change.stage);
  text("message", change.message);
  if (change.fraction) {
    w.key("fraction");
    w.f32(*change.fraction);
  }
  text("platform_build", change.platform_build);
  w.end_object();
  return impl_->job_answer(impl_->send("PATCH", "/hook/jobs/" + url_encode(job_id), w.take()));
}

RegistryResult<void> HttpHookJobService::append_job_logs(std::string_view job_id, std::span<const std::string> lines) {
  zem_json::TextWriter w(false);
  w.begin_object();
  w.key("lines");
  w.begin_array();
  for (const std::string& line : lines) w.string(line);
  w.end_array();
  w.end_object();
  auto text = impl_->send("POST", "/hook/jobs/" + url_encode(job_id) + "/logs", w.take());
  if (!text) return std::unexpected(std::move(text.error()));
  auto any = zem_json::read_text<zem_json::Value>(*text);
  if (!any) return std::unexpected(network(any.error().to_string()));
  return {};
}

zem::Result<RemoteJob> HttpHookJobService::create_hook_job(const std::string& hook, const std::string& project,
                                                           const std::string& stage) {
  auto r = create_job(hook, project, stage);
  if (!r) return zem::fail(as_error(r.error()));
  return *r;
}

zem::Result<RemoteJob> HttpHookJobService::update_hook_job(const std::string& job_id, const JobUpdate& change) {
  auto r = update_job(job_id, change);
  if (!r) return zem::fail(as_error(r.error()));
  return *r;
}

zem::Result<void> HttpHookJobService::append_hook_job_logs(const std::string& job_id,
                                                           std::span<const std::string> lines) {
  auto r = append_job_logs(job_id, lines);
  if (!r) return zem::fail(as_error(r.error()));
  return {};
}

}  // namespace zem_editor::hook_host
