// The registry's Hook job service over HTTP: creating the remote copy of a
// running job, changing its fields and appending its log lines, with the
// account sign-in token as bearer token. A change's answer tells whether
// the service asks for the job to be cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem_editor_hook_host/runner.hpp"

namespace zem_editor::hook_host {

// A failed call: the service's code and message ("network" and status 0
// when no readable answer came).
struct RegistryError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;
  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

template <typename T>
using RegistryResult = std::expected<T, RegistryError>;

// Percent-encoding of a path part: ASCII letters, digits and "-._~" stay,
// every other byte becomes "%XX" (uppercase hexadecimal).
std::string url_encode(std::string_view text);

class HttpHookJobService final : public HookJobService {
public:
  // `base` is the whole API base ("https://host/api/v1"); trailing "/" are
  // removed.
  HttpHookJobService(std::string base, std::optional<std::string> token);
  ~HttpHookJobService() override;
  HttpHookJobService(const HttpHookJobService&) = delete;
  HttpHookJobService& operator=(const HttpHookJobService&) = delete;

  // POST /hook/jobs {"hook", "project", "stage", "zem"}.
  RegistryResult<RemoteJob> create_job(std::string_view hook, std::string_view project, std::string_view stage);
  // PATCH /hook/jobs/{id} with the change's present fields.
  RegistryResult<RemoteJob> update_job(std::string_view job_id, const JobUpdate& change);
  // POST /hook/jobs/{id}/logs {"lines": [...]}.
  RegistryResult<void> append_job_logs(std::string_view job_id, std::span<const std::string> lines);

  // The mirror's view: the error's message.
  zem::Result<RemoteJob> create_hook_job(const std::string& hook, const std::string& project,
                                         const std::string& stage) override;
  zem::Result<RemoteJob> update_hook_job(const std::string& job_id, const JobUpdate& change) override;
  zem::Result<void> append_hook_job_logs(const std::string& job_id, std::span<const std::string> lines) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The API base from ZEM_CIRCUIT_API when it is set, valid UTF-8 and not
// blank (used as written); none otherwise.
std::optional<std::string> circuit_api_base_from_env();

}  // namespace zem_editor::hook_host
