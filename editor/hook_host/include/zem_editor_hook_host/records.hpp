// Saved Hook job records: one small JSON file per job in the settings
// folder (hook-jobs/<hook id>/<job id>.json) that says what ran, how it
// ended, what the exporter reported and which builds it made.
//
// The writer always writes every key in a fixed order and layout; readers
// take the object form or the array form, ignore keys they do not know and
// skip a file that breaks any rule, leaving it on disk untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_hook/protocol.hpp"
#include "zem_hook/schema.hpp"

namespace zem_editor::hook_host {

using zem_hook::CheckStatus;
using zem_hook::Fulfilment;
using zem_hook::NeedKind;

// One stage of a Hook's exporter; the written form is also the exporter's
// first argument.
enum class HookStage : std::uint8_t { Validate, Package, Preview, Upload, SignIn, SignOut };
// "validate", "package", "preview", "upload", "sign-in", "sign-out".
std::string_view hook_stage_name(HookStage stage);

enum class JobStatus : std::uint8_t { Running, Waiting, Succeeded, Failed, Cancelled, Interrupted };
// "running", "waiting", "succeeded", "failed", "cancelled", "interrupted".
std::string_view job_status_name(JobStatus status);

// One readiness check as the exporter last reported it: the fields of the
// protocol's check event.
using CheckRecord = zem_hook::event::Check;

// What a job waits for from the user.
struct JobNeed {
  NeedKind kind = NeedKind::SignIn;
  std::string message;
  std::optional<std::string> url;
  friend bool operator==(const JobNeed&, const JobNeed&) = default;
};

using BuildMap = std::map<std::string, std::filesystem::path, std::less<>>;

struct JobRecord {
  std::string id;
  std::string hook;
  HookStage stage = HookStage::Validate;
  std::string project;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> finished_at;
  JobStatus status = JobStatus::Running;
  std::string message;
  std::string details;
  std::optional<std::string> platform_build;
  std::optional<std::string> url;
  std::vector<CheckRecord> checks;
  std::vector<std::pair<std::string, std::filesystem::path>> artifacts;
  BuildMap builds;
  std::string settings_hash;
  std::filesystem::path work_dir;
  std::optional<JobNeed> need;
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The record's file text: two-space indented JSON, all 17 keys in order,
// absent values as null, no line end after the closing brace. Fails with
// "path contains invalid UTF-8 characters" when a path is not UTF-8.
zem::Result<std::string> job_record_text(const JobRecord& record);

// Reads one record file's text under the reader rules; none when any rule
// is broken.
std::optional<JobRecord> parse_job_record(std::string_view text);

// Whether a folder entry's name is a record file: the text after its last
// dot is exactly "json" and that dot is not the first character.
bool is_record_file_name(std::string_view name);

// The folder of a Hook's records: <settings folder>/hook-jobs/<hook id>;
// none without a settings folder.
std::optional<std::filesystem::path> hook_jobs_dir(std::string_view hook_id);

// Writes the record to <jobs dir>/<id>.json through ".<id>.json.partial"
// and a rename. Never reports to the caller: a failure leaves the earlier
// file as it was and is logged at warning level.
void write_job_record(const JobRecord& record);

// One entry of a jobs folder: the record it holds, or none when the file
// cannot be read or breaks a reader rule. Never reports an error.
std::optional<JobRecord> read_job_records(const std::filesystem::path& entry);

// The current Unix time in whole seconds (0 before 1970).
std::uint64_t unix_seconds_now();

}  // namespace zem_editor::hook_host
