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
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What a record keeps of a Hook's reports, so that a Hook that floods them
// grows neither the editor nor its record file: at most kChecksKept checks
// and kArtifactsKept artifacts (the rest are counted), each text cut to its
// bound as the file writes it (an escaped control character counts six
// bytes). An address, a settings field or an artifact path over its bound
// is not kept at all, as a cut one would lead elsewhere. Together these keep
// a record file under kJobRecordBytes, and a larger file is not read.
inline constexpr std::size_t kChecksKept = 200;
inline constexpr std::size_t kArtifactsKept = 100;
inline constexpr std::size_t kLabelBytes = 256;    // labels, sections, platform build ids
inline constexpr std::size_t kKeyBytes = 128;      // check ids and settings fields
inline constexpr std::size_t kDetailBytes = 1024;  // a check's detail
inline constexpr std::size_t kLinkBytes = 1024;    // addresses and artifact paths
inline constexpr std::size_t kMessageBytes = 4096;
inline constexpr std::size_t kDetailsBytes = 64 * 1024;
inline constexpr std::size_t kJobRecordBytes = 1024 * 1024;

// How many bytes the record file takes to write a text (without quotes).
std::size_t written_bytes(std::string_view text);
// The longest start of `text` that writes in at most `max_bytes` and does
// not end inside a UTF-8 sequence.
std::string_view written_prefix(std::string_view text, std::size_t max_bytes);
// A check's texts cut to their bounds (a field or address over its bound
// dropped).
void bound_check_texts(CheckRecord& check);

// A record's checks, one per id, in the order of their latest report. A
// report finds its check through an index by id, so a Hook reporting
// thousands pays the same for each.
class CheckList {
public:
  using const_iterator = std::list<CheckRecord>::const_iterator;

  CheckList() = default;
  CheckList(const CheckList& other) : items_(other.items_) { reindex(); }
  CheckList(CheckList&& other) noexcept : items_(std::move(other.items_)), index_(std::move(other.index_)) {
    other.clear();
  }
  CheckList& operator=(const CheckList& other);
  CheckList& operator=(CheckList&& other) noexcept;

  // Takes a report with its texts cut to their bounds: the check of the
  // same id is replaced and moves to the end; a new id is added at the end
  // while fewer than kChecksKept are held. False when it was left out.
  bool report(CheckRecord check);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const CheckRecord& front() const { return items_.front(); }
  const CheckRecord& back() const { return items_.back(); }
  void clear() {
    items_.clear();
    index_.clear();
  }
  friend bool operator==(const CheckList& a, const CheckList& b) { return a.items_ == b.items_; }

private:
  void reindex();
  std::list<CheckRecord> items_;
  std::unordered_map<std::string, std::list<CheckRecord>::iterator> index_;
};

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
  CheckList checks;
  std::vector<std::pair<std::string, std::filesystem::path>> artifacts;
  BuildMap builds;
  std::string settings_hash;
  std::filesystem::path work_dir;
  std::optional<JobNeed> need;
  // Reports left out of `checks` and `artifacts` by their bounds; written
  // only when there are any.
  std::uint64_t checks_left_out = 0;
  std::uint64_t artifacts_left_out = 0;
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The record's file text: two-space indented JSON, all 17 keys in order,
// absent values as null, then the left-out counts that are not 0, no line
// end after the closing brace. Fails with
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
// cannot be read, is larger than kJobRecordBytes or breaks a reader rule.
// Never reports an error.
std::optional<JobRecord> read_job_records(const std::filesystem::path& entry);

// The current Unix time in whole seconds (0 before 1970).
std::uint64_t unix_seconds_now();

}  // namespace zem_editor::hook_host
