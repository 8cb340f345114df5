// The registry's Hook job service as the job mirror reaches it: the
// registry client's job calls on one signed-in client.
#pragma once

#include <string>
#include <vector>

#include "zem_circuit_install/registry_client.hpp"
#include "zem_editor_hook_host/runner.hpp"

namespace zem_editor::hook_host {

class HttpHookJobService final : public HookJobService {
public:
  // A client from `zem_circuit_install::registry_agent`, with the sign-in
  // token as its bearer token.
  explicit HttpHookJobService(zem_circuit_install::RegistryClient client);

  RegistryResult<RemoteJob> create_hook_job(const std::string& hook, const std::string& project,
                                            const std::string& stage) override;
  RegistryResult<RemoteJob> update_hook_job(const std::string& job_id, const JobUpdate& change) override;
  RegistryResult<void> append_hook_job_logs(const std::string& job_id, const std::vector<std::string>& lines) override;

private:
  zem_circuit_install::RegistryClient client_;
};

}  // namespace zem_editor::hook_host
