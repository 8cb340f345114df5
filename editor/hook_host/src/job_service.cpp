#include "zem_editor_hook_host/job_service.hpp"

#include <utility>

#include "zem_circuit_install/hook_jobs.hpp"

namespace zem_editor::hook_host {

HttpHookJobService::HttpHookJobService(zem_circuit_install::RegistryClient client) : client_(std::move(client)) {}

RegistryResult<RemoteJob> HttpHookJobService::create_hook_job(const std::string& hook, const std::string& project,
                                                              const std::string& stage) {
  return zem_circuit_install::create_hook_job(client_, hook, project, stage);
}

RegistryResult<RemoteJob> HttpHookJobService::update_hook_job(const std::string& job_id, const JobUpdate& change) {
  return zem_circuit_install::update_hook_job(client_, job_id, change);
}

RegistryResult<void> HttpHookJobService::append_hook_job_logs(const std::string& job_id,
                                                              const std::vector<std::string>& lines) {
  return zem_circuit_install::append_hook_job_logs(client_, job_id, lines);
}

}  // namespace zem_editor::hook_host
