// The Hook job runner: one stage of one Hook's exporter program, run on the
// job's own thread. It makes or reuses the game builds, writes request.json,
// starts the exporter in a process group of its own, follows its output
// lines as events, keeps the job's record current, mirrors progress to the
// registry's job service while the user is signed in, and settles the
// job's final status. It reports only through channels; its result is the
// final record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/hook_jobs.hpp"
#include "zem_editor_hook_host/channel.hpp"
#include "zem_editor_hook_host/records.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_hook/protocol.hpp"
#include "zem_toml/value.hpp"

namespace zem_editor::hook_host {

using zem_hook::Event;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Everything a job needs besides its record.
struct HookJobSpec {
  std::optional<BuildMap> reused_builds;
  std::filesystem::path project_dir;
  std::string title;
  std::string version;
  std::vector<std::string> builds;
  std::vector<std::string> buildable;
  std::filesystem::path zem_dir;
  std::optional<std::string> token;
  zem_toml::Table settings;
  std::shared_ptr<const zem_export_security::ExportCard> hook;
  bool authorized = false;
  HookStage stage = HookStage::Validate;
};

// What the job channel carries to the Hook panel.
struct JobMessage {
  struct Status {
    std::string text;  // a progress text without a fraction
  };
  struct Finished {
    JobRecord record;
  };
  std::variant<Event, Status, Finished> value;
};

// The job channel's lanes: a Hook that floods its output must not grow the
// editor nor make the runner wait for the panel, and the panel keeps no
// more than a record keeps anyway. Log events keep the newest
// kLogLinesShown, progress (event or status) the latest one, checks the
// newest kChecksKept, artifacts the newest kArtifactsKept, needs and results
// the latest one each (the runner's own record, which is saved, has them
// all). Only the final record travels outside the lanes, at most
// kJobChannelHeld waiting at a time.
inline constexpr std::size_t kLogLinesShown = 400;
inline constexpr std::size_t kJobLogLane = 0;
inline constexpr std::size_t kJobProgressLane = 1;
inline constexpr std::size_t kJobCheckLane = 2;
inline constexpr std::size_t kJobArtifactLane = 3;
inline constexpr std::size_t kJobNeedLane = 4;
inline constexpr std::size_t kJobResultLane = 5;
inline constexpr std::size_t kJobChannelHeld = 1024;
// The longest log line the panel receives; log.txt and the mirror get the
// whole line.
inline constexpr std::size_t kPanelLineBytes = 4096;
std::pair<Sender<JobMessage>, Receiver<JobMessage>> make_job_channel();

// A live job's newest log lines, oldest first, in a ring of
// kLogLinesShown; the lines that no longer show are counted.
class LogLines {
public:
  void push(std::string line);
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // 0 is the oldest line held.
  const std::string& operator[](std::size_t i) const { return lines_[(head_ + i) % lines_.size()]; }
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[size() - 1]; }
  // Lines pushed out of the ring, or dropped before they reached it.
  std::size_t left_out() const { return left_out_; }
  void add_left_out(std::size_t count) { left_out_ += count; }

  class Iterator {
  public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const LogLines* lines, std::size_t at) : lines_(lines), at_(at) {}
    const std::string& operator*() const { return (*lines_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

  private:
    const LogLines* lines_ = nullptr;
    std::size_t at_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

private:
  std::vector<std::string> lines_;
  std::size_t head_ = 0;  // where the oldest line is once the ring is full
  std::size_t left_out_ = 0;
};

// What the mirror channel carries to the mirror thread.
struct MirrorMessage {
  struct Update {
    std::optional<std::string> status;
    std::optional<std::string> stage;
    std::optional<std::string> message;
    std::optional<std::string> platform_build;
    std::optional<float> fraction;
    friend bool operator==(const Update&, const Update&) = default;
  };
  struct LogLine {
    std::string line;
    friend bool operator==(const LogLine&, const LogLine&) = default;
  };
  std::variant<Update, LogLine> value;
};

// The mirror channel's lanes, for the same reason as the job channel's: log
// lines keep the newest kMirrorLinesHeld (the mirror counts the ones
// dropped), updates the latest one (the mirror sends only that anyway).
inline constexpr std::size_t kMirrorLogLane = 0;
inline constexpr std::size_t kMirrorLinesHeld = 1000;
std::pair<Sender<MirrorMessage>, Receiver<MirrorMessage>> make_mirror_channel();

// The latest progress of a live job.
struct ProgressLine {
  std::string text;
  std::optional<float> fraction;
  friend bool operator==(const ProgressLine&, const ProgressLine&) = default;
};

// The registry's Hook job service as the mirror uses it: the three job
// calls of the registry client behind a seam, so that the editor (and
// tests) can choose where they go. A call that fails gives the registry's
// error.
using zem_circuit::RemoteJob;
using zem_circuit_install::JobUpdate;
using zem_circuit_install::RegistryError;
using zem_circuit_install::RegistryResult;
class HookJobService {
public:
  virtual ~HookJobService() = default;
  virtual RegistryResult<RemoteJob> create_hook_job(const std::string& hook, const std::string& project,
                                                    const std::string& stage) = 0;
  virtual RegistryResult<RemoteJob> update_hook_job(const std::string& job_id, const JobUpdate& change) = 0;
  virtual RegistryResult<void> append_hook_job_logs(const std::string& job_id,
                                                    const std::vector<std::string>& lines) = 0;
};

// The outside steps a job takes, so that the editor (and tests) can choose
// them: the registry entry of a build target, the built-in export of one
// build, and the job service of a signed-in user.
struct HookJobServices {
  // The first registry entry with this id that can export; none otherwise.
  std::function<std::optional<zem_export_security::ExportCard>(std::string_view id)> find_build_target;
  // Exports the project for the entry into the build folder (standard
  // protection) and gives the output path.
  std::function<zem::Result<std::filesystem::path>(const zem_export_security::ExportCard& entry,
                                                   const HookJobSpec& spec, const std::filesystem::path& build_dir)>
      export_build;
  // The job service for a sign-in token; none leaves the job without a mirror.
  std::function<std::unique_ptr<HookJobService>(const std::string& token)> connect_job_service;
  // Timing of the mirror and of the readers' drain after the exporter ends.
  std::chrono::milliseconds mirror_wait{500};
  std::chrono::milliseconds mirror_flush{2000};
  std::chrono::milliseconds drain_after_exit{2000};
  // The most log.txt holds; a note marks where it stops.
  std::uint64_t log_limit = 16 * 1024 * 1024;
};

// The Hook registry, find_player and export_game; the job service at the
// registry client's API base (`circuit_api_base`).
HookJobServices default_hook_job_services();

// Runs the whole job; never fails: every failure ends in a failed or
// cancelled record with `finished_at` set.
JobRecord start_hook_job(HookJobSpec spec, JobRecord record, Sender<JobMessage> job, CancelFlag cancel,
                         const HookJobServices& services = default_hook_job_services());

// Takes one event into the mirror, the record and the panel.
void apply_hook_event(const Sender<JobMessage>& job, const Event& event, JobRecord& record,
                      const Sender<MirrorMessage>* mirror);

// An event's texts cut to what a record keeps of them (records.hpp); log
// and progress events are left as they are.
Event bound_event_texts(Event event);

// Takes one event into a record and a live view of the job (its progress
// and its newest 400 log lines). Checks and artifacts beyond their bounds,
// and artifacts whose path is over its bound, are counted in the record.
void apply_event_to_job(JobRecord& record, std::optional<ProgressLine>& progress, LogLines& log_lines,
                        const Event& event);

// Settles status, message and `finished_at`, reports the end to the mirror
// and closes the mirror channel (the sender is reset).
JobRecord finish_hook_job(JobRecord record, JobStatus status, std::string message, Sender<MirrorMessage>* mirror);

// 16 lowercase hexadecimal digits naming the settings values.
std::string settings_hash(const zem_toml::Table& settings);

// The string `version` of table `project` in the project's "zem.project";
// "" without a project or when anything is missing.
std::string read_hook_project_info(const std::optional<std::filesystem::path>& project_dir);

// The text of request.json for a job.
zem::Result<std::string> hook_request_text(const HookJobSpec& spec, const BuildMap& builds,
                                           const std::filesystem::path& work_dir,
                                           const std::optional<std::filesystem::path>& user_dir);

// Every text of an event with the secrets masked.
Event redact_event(Event event, std::span<const std::string> secrets);

// The body of the mirror thread: creates the remote job, then flushes the
// collected log lines (at most 200 per call, at most 1000 per flush with one
// more line counting those left out) and the pending change at the
// first wake-up, at least `flush_every` after the previous flush, and once
// more when its channel closes; a change answered with cancel_requested
// sets the cancel flag.
void hook_job_mirror(Receiver<MirrorMessage> messages, HookJobService& service, const std::string& hook,
                     const std::string& project, const std::string& stage, CancelFlag cancel,
                     std::chrono::milliseconds wait_step = std::chrono::milliseconds(500),
                     std::chrono::milliseconds flush_every = std::chrono::milliseconds(2000));

}  // namespace zem_editor::hook_host
