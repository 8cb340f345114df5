// The registry's copy of a running Hook job: create it, change its fields,
// append its log lines. Same client, conventions and errors as the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/registry_client.hpp"

namespace zem_circuit_install {

inline constexpr std::uint64_t kMaxJobAnswer = 1'048'576;  // 1 MiB

// Only present fields are sent.
struct JobUpdate {
  std::optional<std::string> status{};
  std::optional<std::string> stage{};
  std::optional<std::string> message{};
  std::optional<float> fraction{};
  std::optional<std::string> platform_build{};
  friend bool operator==(const JobUpdate&, const JobUpdate&) = default;
};

// The compact JSON bodies, keys in the service's order.
std::string create_job_body(std::string_view hook, std::string_view project, std::string_view stage);
std::string update_job_body(const JobUpdate& change);
std::string append_logs_body(const std::vector<std::string>& lines);

RegistryResult<zem_circuit::RemoteJob> create_hook_job(RegistryClient& client, std::string_view hook,
                                                       std::string_view project, std::string_view stage);
RegistryResult<zem_circuit::RemoteJob> update_hook_job(RegistryClient& client, std::string_view job_id,
                                                       const JobUpdate& change);
RegistryResult<void> append_hook_job_logs(RegistryClient& client, std::string_view job_id,
                                          const std::vector<std::string>& lines);

}  // namespace zem_circuit_install
