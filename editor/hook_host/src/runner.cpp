/*
 * Runs one Hook job from its spec to a finished JobRecord: it makes or reuses the builds, writes
 * request.json, starts the exporter program and turns its output into events. Two reader threads
 * fill a bounded queue; the calling thread empties it, redacts each event and passes it to
 * log.txt, the record, the job channel and, if there is one, the mirror channel. The runner, the
 * watcher thread and the detached mirror thread share one cancel flag, which the mirror also sets
 * when the service asks for it. The request must be written before the exporter starts, and
 * finish_hook_job comes last because it closes the mirror channel.
 */
#include "zem_editor_hook_host/runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "files.hpp"
#include "process.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor_hook_host/job_service.hpp"
#include "zem_export_security/export.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_json/writer.hpp"
#include "zem_toml/document.hpp"
#include "zem_toml/json.hpp"

namespace zem_editor::hook_host {
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using zem_export_security::ExportCard;

namespace {

// Log lines passed to the service in one call: 450 lines go out as 200, 200 and 50.
constexpr std::size_t kMirrorBatch = 200;
// Both the watcher's sleep and the runner's longest wait for a line, so each notices a cancel or
// an exit within about 100 ms.
constexpr auto kWatchStep = 100ms;
constexpr auto kKillAfter = 5s;
// Output lines held between the readers and the runner; a reader waits
// for room beyond either limit.
constexpr std::size_t kQueuedLines = 1024;
// 1 MiB. With lines longer than 1024 bytes on average this limit is reached before the 1024 lines
// are.
constexpr std::size_t kQueuedBytes = 1 << 20;
// Log lines the mirror sends per flush; the rest are counted in one line.
constexpr std::size_t kMirrorLinesPerFlush = 1000;

std::string redact(std::string_view text, std::span<const std::string> secrets) {
  return zem_hook::redact_secrets(text, secrets);
}
void redact_in_place(std::string& text, std::span<const std::string> secrets) { text = redact(text, secrets); }
// An absent value stays absent, so redaction does not turn a missing url into an empty one.
void redact_in_place(std::optional<std::string>& text, std::span<const std::string> secrets) {
  if (text) *text = redact(*text, secrets);
}

// Where the exporter program is, after the checks on the Hook folder and
// the program file, neither of which may be a symbolic link.
zem::Result<stdfs::path> locate_exporter(const ExportCard* card) {
  // The order matters: the card is tested for null before its members are read, and the manifest's
  // export section before it is dereferenced below.
  if (!card || !card->exporter || !card->manifest.export_) return zem::fail("the Hook has no exporter");
  const stdfs::path& folder = card->exporter->folder;
  struct stat st;
  // lstat describes a link itself where stat would follow it, so a linked folder fails the S_ISDIR
  // test and a linked program the S_ISREG test.
  if (::lstat(folder.c_str(), &st) != 0)
    return zem::fail(zem::Error(std::strerror(errno)).context("reading the Hook folder"));
  if (!S_ISDIR(st.st_mode)) return zem::fail("the Hook folder is not trusted");
  const std::string relative =
      zem_hook::export_program_for_target(*card->manifest.export_, zem_hook::hook_platform_name());
  // Tested before the join, because an absolute right-hand side would replace the folder in
  // `folder / relative` instead of being added to it.
  if (!zem_hook::is_path_inside(relative)) return zem::fail("the Hook's exporter is outside its folder");
  const stdfs::path program = folder / relative;
  if (::lstat(program.c_str(), &st) != 0)
    return zem::fail(zem::Error(std::strerror(errno)).context(fmt::format("{} is missing", program.string())));
  if (!S_ISREG(st.st_mode)) return zem::fail("the Hook's exporter is not a regular file");
  // A folder link on the way (bin -> /elsewhere) would lead out as well.
  std::error_code ec;
  // lstat looks only at the last part of a path, so both paths are resolved and compared again.
  // With folder /h and a link /h/bin -> /opt, the program /h/bin/run resolves to /opt/run;
  // relative to /h that is ../opt/run, and its first part ".." refuses it.
  const stdfs::path real_folder = stdfs::canonical(folder, ec);
  // Skipped once the first call has failed, since a second call that succeeded would clear ec and
  // hide the error.
  const stdfs::path real_program = ec ? stdfs::path() : stdfs::canonical(program, ec);
  const stdfs::path inside = real_program.lexically_relative(real_folder);
  if (ec || inside.empty() || *inside.begin() == "..") return zem::fail("the Hook's exporter is outside its folder");
  return program;
}

// The exporter's watcher: every 100 ms it looks whether the exporter has
// ended; after a cancel it closes the exporter's input and, more than 5 s
// later, kills the exporter's whole process group.
void hook_process_watch(std::shared_ptr<detail::ProcessHandle> process, CancelFlag cancel,
                        std::shared_ptr<detail::SharedStdin> input, std::shared_ptr<std::atomic<bool>> abandon) {
  // Set on the first pass that sees the cancel; the 5 s count from that pass, not from the moment
  // the flag was raised.
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
  for (;;) {
    // Looking for the end first keeps a pass from killing the group of an exporter that has
    // already ended.
    if (process->poll_ended() || abandon->load()) return;
    if (cancel->load()) {
      const auto now = std::chrono::steady_clock::now();
      if (!cancelled_at) {
        // The end of its input is the exporter's notice to stop by itself. No signal is sent
        // before kKillAfter has passed.
        input->close();
        cancelled_at = now;
      } else if (now - *cancelled_at > kKillAfter) {
        process->kill_group();
        return;
      }
    }
    std::this_thread::sleep_for(kWatchStep);
  }
}

// The running exporter and the threads around it. Leaving the scope early
// (a thread that could not start) kills the exporter's group so that no
// thread is left waiting on it.
struct ExporterRun {
  std::shared_ptr<detail::ProcessHandle> process;
  std::shared_ptr<detail::SharedStdin> input;
  // Held by shared pointer, like the other members the threads use, because each thread keeps its
  // own reference.
  std::shared_ptr<detail::LineQueue> lines = std::make_shared<detail::LineQueue>(kQueuedLines, kQueuedBytes);
  // Raised only by the destructor; it lets the watcher return when there was no cancel and the
  // exporter has not been seen to end.
  std::shared_ptr<std::atomic<bool>> abandon = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher;
  std::thread readers[2];
  int log_fd = -1;

  // The order matters. Stopping the queue frees a reader that waits for room, `abandon` frees the
  // watcher, and the kill ends an exporter that still runs; only then can the joins be expected to
  // return. The joins can't be left out, as destroying a joinable std::thread ends the whole
  // program. On the normal path the watcher is already joined and the exporter has ended, so
  // neither is done twice.
  ~ExporterRun() {
    lines->stop();
    abandon->store(true);
    if (process && !process->poll_ended()) process->kill_group();
    for (std::thread* t : {&watcher, &readers[0], &readers[1]})
      if (t->joinable()) t->join();
    if (process) process->wait_ended();
    if (log_fd >= 0) ::close(log_fd);
  }
};

// An artifact's path stays inside the job's folder: a relative one is taken
// from it, an absolute one must lie under it, and neither may climb out with
// ".." or through a link to elsewhere.
bool artifact_inside(const stdfs::path& work_dir, const std::string& given) {
  if (given.empty()) return false;
  const stdfs::path path(given);
  // With no job folder there is nothing to resolve against, so the text alone decides: "a/../b"
  // becomes "b" and is accepted, while "../x", "." and absolute paths are refused.
  if (work_dir.empty()) {
    const stdfs::path normal = path.lexically_normal();
    return path.is_relative() && !normal.empty() && *normal.begin() != ".." && normal != ".";
  }
  const stdfs::path folder = work_dir.lexically_normal();
  // Normalised before the comparison so that ".." in the middle counts. With the job folder /j/1,
  // "out/a.zip" gives out/a.zip and passes; "out/../../2/x" gives /j/2/x, which is ../2/x from the
  // folder and is refused.
  const stdfs::path full = (path.is_absolute() ? path : work_dir / path).lexically_normal();
  const stdfs::path inside = full.lexically_relative(folder);
  // "." is the job's folder itself, which does not count as an artifact.
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return false;
  std::error_code ec;
  const stdfs::path real_folder = stdfs::canonical(work_dir, ec);
  if (ec) return true;
  // The text check above can't see links, so the real locations are compared too. weakly_canonical
  // resolves the part of the path that exists and keeps the rest as text, so an artifact that does
  // not exist yet can still be judged.
  const stdfs::path real = stdfs::weakly_canonical(full, ec);
  if (ec) return false;
  const stdfs::path real_inside = real.lexically_relative(real_folder);
  return !real_inside.empty() && *real_inside.begin() != ".." && real_inside != ".";
}

// A longer name would make the call fail and leave the thread without it, so it is cut first;
// "zem-hook-mirror" is exactly 15 bytes.
void set_thread_name(std::thread& t, const std::string& name) {
  // The system keeps at most 15 bytes of a thread's name.
  ::pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}

// write may take only part of the text, so the loop goes on from where it stopped and repeats a
// call broken off by a signal. Any other failure ends it without a report: a full disk costs log
// lines, not the job.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// log.txt up to a size limit: the line that would pass it is replaced by a
// note, and nothing is written after that.
class JobLog {
public:
  JobLog(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}
  void append(const std::string& line) {
    // A negative descriptor means log.txt could not be opened; the job then runs without it.
    if (fd_ < 0 || full_) return;
    // The extra byte is the newline. With a limit of 10, two lines of 4 bytes use 5 each and fill
    // it exactly; the next line, even an empty one, would make 11 and is replaced by the note. The
    // note itself is not counted, so the file can end a little past the limit.
    const std::uint64_t size = line.size() + 1;
    if (written_ + size > limit_) {
      full_ = true;
      write_all(fd_, fmt::format("[zem: log.txt stops here; it is limited to {} bytes]\n", limit_));
      return;
    }
    written_ += size;
    write_all(fd_, line + "\n");
  }

private:
  int fd_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool full_ = false;
};

// The folder depends on the Hook's id and not on the job, so jobs of the same Hook share it.
// Without a settings folder there is none, and the request then carries an empty user_dir.
std::optional<stdfs::path> user_data_dir(const std::string& hook_id) {
  auto settings = zem::fs::settings_dir();
  if (!settings) return std::nullopt;
  return *settings / "hook-data" / hook_id;
}

// Good for one run: finishing moves the record out of the object. `services_` is a reference, so
// the caller's services must outlive run().
class JobRunner {
public:
  JobRunner(HookJobSpec spec, JobRecord record, Sender<JobMessage> job, CancelFlag cancel,
            const HookJobServices& services)
      : spec_(std::move(spec)),
        record_(std::move(record)),
        job_(std::move(job)),
        cancel_(std::move(cancel)),
        services_(services) {}

  // Turns an exception, such as a thread that could not start, into a Failed record, so the caller
  // still gets a result. By the time the handler runs, unwinding has destroyed any ExporterRun, so
  // its exporter and threads are already gone.
  JobRecord run() {
    try {
      return run_steps();
    } catch (const std::exception& e) {
      record_.details = redact(fmt::format("the job runner failed: {}", e.what()), secrets_);
      return finish(JobStatus::Failed, "The Hook stopped unexpectedly (the job runner failed).");
    }
  }

private:
  // Moves record_ away and closes the mirror channel, so each path calls it last and returns its
  // result at once.
  JobRecord finish(JobStatus status, std::string message) {
    return finish_hook_job(std::move(record_), status, std::move(message), &mirror_);
  }
  // For the runner's own events. follow_exporter redacts the exporter's events itself, because
  // they go to log.txt before they are applied.
  void apply(const Event& event) {
    apply_hook_event(job_, redact_event(event, secrets_), record_, mirror_ ? &mirror_ : nullptr);
  }
  const std::string& hook_id() const { return spec_.hook ? spec_.hook->id : record_.hook; }

  // The mirror is optional: without a token, a connector or a service, mirror_ stays empty and
  // later code skips it. mirror_ is set only after the thread has started, so a failed start
  // leaves it empty as well.
  void start_mirror() {
    if (!spec_.token || !services_.connect_job_service) return;
    std::unique_ptr<HookJobService> service = services_.connect_job_service(*spec_.token);
    if (!service) return;
    auto [sender, receiver] = make_mirror_channel();
    try {
      std::thread t([service = std::move(service), receiver = std::move(receiver), hook = hook_id(),
                     project = spec_.title, stage = std::string(hook_stage_name(spec_.stage)), cancel = cancel_,
                     wait = services_.mirror_wait, every = services_.mirror_flush]() mutable {
        hook_job_mirror(std::move(receiver), *service, hook, project, stage, cancel, wait, every);
      });
      set_thread_name(t, "zem-hook-mirror");
      // Detached so that a slow service can't hold up the end of the job. The thread owns the
      // service and the receiver and has its own copies of the rest, so it may outlive the
      // JobRunner; it ends after finish_hook_job has closed the channel.
      t.detach();
      mirror_ = std::move(sender);
    } catch (const std::system_error&) {
      // The job goes on without a mirror.
    }
  }

  // Makes the builds; false when the job has ended (its record in `ended_`).
  bool make_builds(BuildMap& builds) {
    // Reused builds replace building altogether. They are copied only when the job asks for
    // builds, so otherwise the request lists none.
    if (spec_.reused_builds) {
      if (!spec_.builds.empty()) {
        apply(Event(Event::Log{"Reusing the builds from your last package (same settings)."}));
        builds = *spec_.reused_builds;
      }
      return true;
    }
    for (const std::string& name : spec_.builds) {
      if (cancel_->load()) {
        ended_ = finish(JobStatus::Cancelled, "Cancelled.");
        return false;
      }
      // The target lookup uses other names for two platforms: "html5" is looked up as "web" and
      // "macos" as "mac". The build folder and the map keep the spec's name, as in builds/html5.
      const std::string id = name == "macos" ? "mac" : name == "html5" ? "web" : name;
      std::optional<ExportCard> entry = services_.find_build_target ? services_.find_build_target(id) : std::nullopt;
      // A name without a target is passed over without an error; the request just does not list
      // it.
      if (!entry) continue;
      const std::string text = fmt::format("Building your game for {}\u2026", entry->name);
      // The Status message goes to the job channel alone; the Progress event takes the same text
      // to the mirror as well.
      job_.send(JobMessage{JobMessage::Status{text}});
      apply(Event(Event::Progress{text, std::nullopt}));
      const stdfs::path build_dir = record_.work_dir / "builds" / name;
      zem::Result<stdfs::path> built =
          services_.export_build ? services_.export_build(*entry, spec_, build_dir) : zem::fail("no export available");
      if (!built) {
        record_.details = redact(built.error().to_string(), secrets_);
        ended_ = finish(JobStatus::Failed, fmt::format("Zem couldn't build {}.", entry->name));
        return false;
      }
      builds.insert_or_assign(name, *built);
    }
    return true;
  }

  JobRecord run_steps() {
    // Started before the builds so that their progress reaches the mirror too.
    start_mirror();
    // From here on the token is replaced in events, log lines and error details before they leave
    // the runner.
    if (spec_.token) secrets_.push_back(*spec_.token);

    BuildMap builds;
    // make_builds fills `ended_` on both of its false returns, so the value is there to move.
    if (!make_builds(builds)) return std::move(*ended_);
    record_.builds = builds;

    std::error_code ec;
    stdfs::create_directories(record_.work_dir / "out", ec);
    std::optional<stdfs::path> user_dir = user_data_dir(hook_id());
    if (user_dir) stdfs::create_directories(*user_dir, ec);

    const stdfs::path request_path = record_.work_dir / "request.json";
    auto request = hook_request_text(spec_, builds, record_.work_dir, user_dir);
    zem::Result<void> written = request ? detail::write_whole_file(request_path, *request, 0666)
                                        : zem::Result<void>(zem::fail(std::move(request.error())));
    if (!written) {
      record_.details = redact(written.error().to_string(), secrets_);
      return finish(JobStatus::Failed, "Couldn't prepare the Hook's request.");
    }

    // Brings a program that can't be located and one that can't be started into one result: both
    // end the job with the same message, and the reason goes into the details.
    auto child = [&]() -> zem::Result<detail::ChildProcess> {
      auto program = locate_exporter(spec_.hook.get());
      if (!program) return zem::fail(std::move(program.error()));
      // A process group of its own lets a later kill_group reach the exporter's child processes
      // without touching the editor.
      auto started = detail::spawn_in_own_group(
          *program, {std::string(hook_stage_name(spec_.stage)), "--request", request_path.string()}, record_.work_dir,
          {"ZEM_ORVO_TOKEN"});
      if (!started) return zem::fail(std::move(started.error()).context(fmt::format("starting {}", program->string())));
      return started;
    }();
    if (!child) {
      record_.details = redact(child.error().to_string(), secrets_);
      return finish(JobStatus::Failed, "The Hook couldn't start.");
    }
    return follow_exporter(*child);
  }

  // Takes over the child's descriptors: its input goes to SharedStdin and each output to a reader
  // thread. `run` is the first local, so whatever fails later, its destructor cleans up.
  JobRecord follow_exporter(const detail::ChildProcess& child) {
    ExporterRun run;
    run.process = std::make_shared<detail::ProcessHandle>(child.pid, child.marker);
    run.input = std::make_shared<detail::SharedStdin>(child.stdin_fd);
    // The index is the stream number, 0 for stderr and 1 for stdout. The loop below relies on it
    // to choose which lines are parsed as events.
    int out_fds[2] = {child.stderr_fd, child.stdout_fd};
    try {
      run.watcher = std::thread(hook_process_watch, run.process, cancel_, run.input, run.abandon);
      set_thread_name(run.watcher, "zem-hook-watch");
      for (int stream = 0; stream < 2; ++stream) {
        // Counted before the thread starts, so the queue knows of each reader that is running. A
        // failed start takes the count back, or the queue would wait for a writer that does not
        // exist.
        run.lines->add_writer();
        try {
          run.readers[stream] = std::thread(detail::read_output_lines, out_fds[stream], stream, run.lines);
        } catch (...) {
          run.lines->remove_writer();
          throw;
        }
        // The reader has the descriptor now; -1 keeps the catch below from closing it under the
        // reader.
        out_fds[stream] = -1;
        set_thread_name(run.readers[stream], "zem-hook-read");
      }
    } catch (...) {
      for (int fd : out_fds)
        if (fd >= 0) ::close(fd);
      throw;
    }

    const stdfs::path log_path = record_.work_dir / "log.txt";
    run.log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    JobLog log(run.log_fd, services_.log_limit);

    std::optional<std::chrono::steady_clock::time_point> ended_at;
    for (;;) {
      // Once cancelled, nothing the exporter still writes matters: what is
      // queued is dropped, so the job ends when the watcher ends the exporter.
      if (cancel_->load()) run.lines->discard();
      std::optional<detail::OutputLine> line;
      // Closed ends the loop. A timeout leaves `line` empty and goes on, so a cancel or an exit is
      // noticed even when the exporter prints nothing.
      if (run.lines->pop_for(kWatchStep, line) == detail::LineQueue::Pop::Closed) break;
      if (line && !cancel_->load()) {
        // Only stdout carries events. A stderr line stays plain log text even if it looks like an
        // event.
        Event event = line->stream == 1 ? zem_hook::parse_event_line(line->text) : Event(Event::Log{line->text});
        // Redacted before the artifact check and the log, since the note below quotes the label
        // and path and the line goes to log.txt.
        event = redact_event(std::move(event), secrets_);
        if (const auto* artifact = std::get_if<Event::Artifact>(&event);
            artifact && !artifact_inside(record_.work_dir, artifact->path))
          event =
              Event(Event::Log{fmt::format("[zem: the artifact \"{}\" was left out: {} is outside the job's folder]",
                                           artifact->label, artifact->path)});
        if (const auto* entry = std::get_if<Event::Log>(&event)) log.append(entry->line);
        apply_hook_event(job_, event, record_, mirror_ ? &mirror_ : nullptr);
      }
      // Output still held open by a process the exporter left behind gets
      // a short drain, never the power to keep the job from ending. The
      // runner reaps too: once the watcher has killed, nobody else looks.
      if (!ended_at && run.process->poll_ended()) ended_at = std::chrono::steady_clock::now();
      if (ended_at && std::chrono::steady_clock::now() - *ended_at > services_.drain_after_exit) break;
    }
    run.lines->stop();
    // What the exporter started and left running (in a session of its own
    // too) does not outlive a cancelled job.
    if (cancel_->load()) run.process->kill_group();

    // An exporter that closed its output but still runs is waited for here. The watcher keeps
    // looking at the cancel flag meanwhile, so such an exporter can still be stopped.
    run.watcher.join();
    run.process->wait_ended();
    const std::optional<int> status = run.process->wait_status();

    // The order ranks the outcomes. A cancel wins over everything; next comes the exporter's own
    // Result event, already in record_.status; the exit status counts only without one. An
    // exporter that reports success and then exits with 1 has therefore succeeded.
    if (cancel_->load()) return finish(JobStatus::Cancelled, "Cancelled.");
    if (record_.status == JobStatus::Succeeded) return finish(JobStatus::Succeeded, record_.message);
    if (record_.status == JobStatus::Failed) return finish(JobStatus::Failed, record_.message);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      // An exporter that asked for something and exited with 0 without a result counts as
      // succeeded, with a message that the user still has to act.
      if (record_.need) return finish(JobStatus::Succeeded, "Waiting for you.");
      return finish(JobStatus::Succeeded, "Done.");
    }
    const std::string words = status ? detail::exit_status_words(*status) : "it couldn't be waited on";
    return finish(JobStatus::Failed, fmt::format("The Hook stopped unexpectedly ({}).", words));
  }

  HookJobSpec spec_;
  JobRecord record_;
  Sender<JobMessage> job_;
  CancelFlag cancel_;
  const HookJobServices& services_;
  Sender<MirrorMessage> mirror_;
  std::vector<std::string> secrets_;
  std::optional<JobRecord> ended_;
};

}  // namespace

HookJobServices default_hook_job_services() {
  HookJobServices s;
  s.find_build_target = [](std::string_view id) -> std::optional<ExportCard> {
    std::optional<ExportCard> card = zem_export_security::registry_card(id);
    // A card that can't export is treated like a missing one, so make_builds passes over that
    // platform.
    if (!card || !card->can_export) return std::nullopt;
    return card;
  };
  s.export_build = [](const ExportCard& entry, const HookJobSpec& spec,
                      const stdfs::path& build_dir) -> zem::Result<stdfs::path> {
    // Filled by position, so the values must stay in the order of ExportRequest's fields.
    zem_export_security::ExportRequest request{zem_export_security::find_player(entry, spec.zem_dir),
                                               spec.zem_dir,
                                               spec.project_dir,
                                               spec.title,
                                               build_dir,
                                               std::nullopt,
                                               entry,
                                               zem_export_security::ProtectionMode::Standard};
    return zem_export_security::export_game(request);
  };
  s.connect_job_service = [](const std::string& token) -> std::unique_ptr<HookJobService> {
    return std::make_unique<HttpHookJobService>(
        zem_circuit_install::registry_agent(zem_circuit_install::circuit_api_base(), token));
  };
  return s;
}

// Runs the whole job on the calling thread and returns once it has ended, so a caller that must
// not block needs a thread of its own.
JobRecord start_hook_job(HookJobSpec spec, JobRecord record, Sender<JobMessage> job, CancelFlag cancel,
                         const HookJobServices& services) {
  return JobRunner(std::move(spec), std::move(record), std::move(job), std::move(cancel), services).run();
}

Event redact_event(Event event, std::span<const std::string> secrets) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Progress>) {
          redact_in_place(e.message, secrets);
        } else if constexpr (std::is_same_v<E, Event::Log>) {
          redact_in_place(e.line, secrets);
        } else if constexpr (std::is_same_v<E, Event::Check>) {
          for (std::string* s : {&e.id, &e.section, &e.label, &e.detail}) redact_in_place(*s, secrets);
          redact_in_place(e.field, secrets);
          redact_in_place(e.url, secrets);
        } else if constexpr (std::is_same_v<E, Event::Artifact>) {
          redact_in_place(e.label, secrets);
          redact_in_place(e.path, secrets);
        } else if constexpr (std::is_same_v<E, Event::Need>) {
          redact_in_place(e.message, secrets);
          redact_in_place(e.url, secrets);
        } else {
          // Event::Result is handled here. A kind of event without these fields would not compile
          // in this branch and needs one of its own.
          redact_in_place(e.message, secrets);
          redact_in_place(e.details, secrets);
          redact_in_place(e.platform_build, secrets);
          redact_in_place(e.url, secrets);
        }
      },
      static_cast<Event::variant&>(event));
  return event;
}

void apply_hook_event(const Sender<JobMessage>& job, const Event& event, JobRecord& record,
                      const Sender<MirrorMessage>* mirror) {
  // Only log lines and progress go to the mirror from here; the outcome follows in
  // finish_hook_job's last update. The mirror gets the full log line, the panel only its
  // beginning.
  if (mirror && *mirror) {
    if (const auto* log = std::get_if<Event::Log>(&event)) {
      mirror->send(MirrorMessage{MirrorMessage::LogLine{log->line}});
    } else if (const auto* p = std::get_if<Event::Progress>(&event)) {
      MirrorMessage::Update u;
      u.message = p->message;
      u.fraction = p->fraction;
      mirror->send(MirrorMessage{u});
    }
  }
  if (const auto* log = std::get_if<Event::Log>(&event); log) {
    // The panel needs no more of a line than it can show.
    job.send(JobMessage{Event(Event::Log{std::string(zem::text::utf8_prefix(log->line, kPanelLineBytes))})});
    // Log lines are not part of the record, so nothing more is done with them.
    return;
  }
  // The panel needs no more of a report than the record keeps.
  Event kept = bound_event_texts(event);
  // Scratch values: apply_event_to_job wants a place for progress and log lines, but only the
  // record is kept here.
  std::optional<ProgressLine> progress;
  LogLines log_lines;
  apply_event_to_job(record, progress, log_lines, kept);
  job.send(JobMessage{std::move(kept)});
}

// Texts that are too long are cut, while links are dropped whole, because half a link would lead
// somewhere else. An artifact's path is left as it is; apply_event_to_job leaves the artifact out
// if the path is too long. Progress and Log events pass unchanged.
Event bound_event_texts(Event event) {
  auto cut = [](std::string& text, std::size_t max_bytes) { text.resize(written_prefix(text, max_bytes).size()); };
  auto drop_longer = [](std::optional<std::string>& text, std::size_t max_bytes) {
    if (text && written_bytes(*text) > max_bytes) text.reset();
  };
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Check>) {
          bound_check_texts(e);
        } else if constexpr (std::is_same_v<E, Event::Artifact>) {
          cut(e.label, kLabelBytes);
        } else if constexpr (std::is_same_v<E, Event::Need>) {
          cut(e.message, kMessageBytes);
          drop_longer(e.url, kLinkBytes);
        } else if constexpr (std::is_same_v<E, Event::Result>) {
          cut(e.message, kMessageBytes);
          cut(e.details, kDetailsBytes);
          if (e.platform_build) cut(*e.platform_build, kLabelBytes);
          drop_longer(e.url, kLinkBytes);
        }
      },
      static_cast<Event::variant&>(event));
  return event;
}

// Keeps the newest lines in a ring. Until it is full, lines are added at the end; after that each
// new line overwrites the oldest, at head_, which moves on by one. With room for three, a b c and
// then d gives d b c with head_ at 1, so reading from head_ yields b c d, and left_out_ is 1.
void LogLines::push(std::string line) {
  if (lines_.size() < kLogLinesShown) {
    lines_.push_back(std::move(line));
    return;
  }
  lines_[head_] = std::move(line);
  head_ = (head_ + 1) % lines_.size();
  ++left_out_;
}

std::pair<Sender<JobMessage>, Receiver<JobMessage>> make_job_channel() {
  // Each kind of message has a lane with its own limit, so a flood of log lines does not take the
  // room of a result. Status and Progress share a lane of one. The limits below are listed by lane
  // number and must keep the order of the lane constants.
  zem::Lanes<JobMessage> lanes{[](const JobMessage& m) -> std::optional<std::size_t> {
                                 if (std::holds_alternative<JobMessage::Status>(m.value)) return kJobProgressLane;
                                 const Event* e = std::get_if<Event>(&m.value);
                                 if (e && std::holds_alternative<Event::Log>(*e)) return kJobLogLane;
                                 if (e && std::holds_alternative<Event::Progress>(*e)) return kJobProgressLane;
                                 if (e && std::holds_alternative<Event::Check>(*e)) return kJobCheckLane;
                                 if (e && std::holds_alternative<Event::Artifact>(*e)) return kJobArtifactLane;
                                 if (e && std::holds_alternative<Event::Need>(*e)) return kJobNeedLane;
                                 if (e && std::holds_alternative<Event::Result>(*e)) return kJobResultLane;
                                 return std::nullopt;
                               },
                               {kLogLinesShown, 1, kChecksKept, kArtifactsKept, 1, 1}};
  return make_channel<JobMessage>(kJobChannelHeld, std::move(lanes));
}

std::pair<Sender<MirrorMessage>, Receiver<MirrorMessage>> make_mirror_channel() {
  zem::Lanes<MirrorMessage> lanes{[](const MirrorMessage& m) -> std::optional<std::size_t> {
                                    if (std::holds_alternative<MirrorMessage::LogLine>(m.value)) return kMirrorLogLane;
                                    // Updates have a lane of their own with room for one, so log
                                    // lines can't crowd them out.
                                    return 1;
                                  },
                                  {kMirrorLinesHeld, 1}};
  return make_channel<MirrorMessage>(0, std::move(lanes));
}

void apply_event_to_job(JobRecord& record, std::optional<ProgressLine>& progress, LogLines& log_lines,
                        const Event& event) {
  // Bounded here as well, so the record keeps its limits when a caller passes an event that has
  // not been cut.
  const Event kept = bound_event_texts(event);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Progress>) {
          progress = ProgressLine{e.message, e.fraction};
        } else if constexpr (std::is_same_v<E, Event::Log>) {
          log_lines.push(e.line);
        } else if constexpr (std::is_same_v<E, Event::Check>) {
          // A check the record does not take is counted, so the total can still be told.
          if (!record.checks.report(e)) ++record.checks_left_out;
        } else if constexpr (std::is_same_v<E, Event::Artifact>) {
          // An artifact with too long a path, or beyond the limit of kArtifactsKept, is counted as
          // left out; the path is not cut, as it would then name another file. One outside the
          // job's folder is dropped without being counted.
          if (written_bytes(e.path) > kLinkBytes || record.artifacts.size() >= kArtifactsKept)
            ++record.artifacts_left_out;
          else if (artifact_inside(record.work_dir, e.path))
            record.artifacts.emplace_back(e.label, stdfs::path(e.path));
        } else if constexpr (std::is_same_v<E, Event::Need>) {
          // A later need replaces the earlier one; the record holds one at a time.
          record.need = JobNeed{e.need, e.message, e.url};
        } else if constexpr (std::is_same_v<E, Event::Result>) {
          record.status = e.ok ? JobStatus::Succeeded : JobStatus::Failed;
          record.message = e.message;
          record.details = e.details;
          // Message and details are always taken from the result, but a build id or link from an
          // earlier one stays when this one has none.
          if (e.platform_build) record.platform_build = e.platform_build;
          if (e.url) record.url = e.url;
        }
      },
      static_cast<const Event::variant&>(kept));
}

JobRecord finish_hook_job(JobRecord record, JobStatus status, std::string message, Sender<MirrorMessage>* mirror) {
  // Success only fills in what is still open: it replaces Running but not a status already
  // decided, and it keeps a message that is already there. Any other status replaces both, so a
  // cancel after a reported success gives Cancelled.
  if (!(status == JobStatus::Succeeded && record.status != JobStatus::Running)) record.status = status;
  if (!(status == JobStatus::Succeeded && !record.message.empty())) record.message = std::move(message);
  record.finished_at = unix_seconds_now();
  if (mirror && *mirror) {
    MirrorMessage::Update u;
    // An interrupted job is reported to the service as "cancelled"; other statuses go under their
    // own names.
    u.status = std::string(record.status == JobStatus::Interrupted ? "cancelled" : job_status_name(record.status));
    u.message = record.message;
    u.platform_build = record.platform_build;
    mirror->send(MirrorMessage{u});
    // Dropping the sender closes the channel, which tells the mirror thread to send what is left
    // and end. It must follow the send, or the final status would have no way out.
    mirror->reset();
  }
  return record;
}

std::string settings_hash(const zem_toml::Table& settings) {
  // The first 16 hex digits are 64 of the hash's 256 bits: enough to tell settings apart, but not
  // a full digest.
  return zem_circuit::sha256_hex(zem_circuit::settings_text(settings)).substr(0, 16);
}

// Returns the version from the project table of zem.project. No folder, an unreadable or invalid
// file, a missing key and a version that is not a string, such as a bare 2, all give an empty
// string.
std::string read_hook_project_info(const std::optional<stdfs::path>& project_dir) {
  if (!project_dir) return "";
  auto text = zem::fs::read_text(*project_dir / "zem.project");
  if (!text) return "";
  auto doc = zem_toml::parse(*text);
  if (!doc) return "";
  const zem_toml::Value* project = doc->table().find("project");
  if (!project || !project->table()) return "";
  const zem_toml::Value* version = project->table()->find("version");
  if (!version || !version->string()) return "";
  return *version->string();
}

zem::Result<std::string> hook_request_text(const HookJobSpec& spec, const BuildMap& builds, const stdfs::path& work_dir,
                                           const std::optional<stdfs::path>& user_dir) {
  const stdfs::path out_dir = work_dir / "out";
  // The request is JSON and must be UTF-8, while a path on this system may hold any bytes. The
  // paths are checked before anything is written, so a bad one gives an error and not a broken
  // request.
  bool utf8 = is_utf8(spec.project_dir) && is_utf8(spec.zem_dir) && is_utf8(work_dir) && is_utf8(out_dir) &&
              (!user_dir || is_utf8(*user_dir));
  for (const auto& [name, path] : builds) utf8 = utf8 && is_utf8(path);
  if (!utf8) return zem::fail("path contains invalid UTF-8 characters");

  zem_toml::Value table(zem_toml::Value::Data(spec.settings), zem_toml::Span{});
  // A Hook reads date-times as text; a value JSON cannot hold leaves the
  // settings out.
  auto settings = zem_toml::to_json(table, {.tagged_date_times = false, .non_finite_as_null = false});

  zem_json::TextWriter w(true);
  w.begin_object();
  w.key("protocol");
  w.u64(1);
  w.key("project");
  w.string(spec.project_dir.native());
  w.key("title");
  w.string(spec.title);
  w.key("version");
  w.string(spec.version);
  w.key("zem_version");
  w.string(zem_circuit::engine_version().to_string());
  w.key("build_id");
  w.string(zem_export_security::build_id());
  w.key("zem_dir");
  w.string(spec.zem_dir.native());
  w.key("settings");
  w.value(settings ? *settings : zem_json::Value(zem_json::Object{}));
  w.key("builds");
  w.begin_object();
  for (const auto& [name, path] : builds) {
    w.key(name);
    w.string(path.native());
  }
  w.end_object();
  w.key("buildable");
  w.begin_array();
  for (const std::string& b : spec.buildable) w.string(b);
  w.end_array();
  w.key("work_dir");
  w.string(work_dir.native());
  w.key("out");
  w.string(out_dir.native());
  w.key("user_dir");
  // The key is always written; an empty string stands for no folder.
  w.string(user_dir ? user_dir->native() : std::string());
  w.key("authorized");
  // True only in the upload stage: an `authorized` set in the spec for any other stage is written
  // as false.
  w.boolean(spec.stage == HookStage::Upload && spec.authorized);
  w.end_object();
  return w.take();
}

// Body of the mirror thread. If the job can't be created on the service, it returns and the job
// itself goes on. Later failed calls are not repeated: lines are cleared and the update is reset
// whatever the answer.
void hook_job_mirror(Receiver<MirrorMessage> messages, HookJobService& service, const std::string& hook,
                     const std::string& project, const std::string& stage, CancelFlag cancel,
                     std::chrono::milliseconds wait_step, std::chrono::milliseconds flush_every) {
  RegistryResult<RemoteJob> created = service.create_hook_job(hook, project, stage);
  if (!created) {
    logger()->debug("hook job mirror unavailable: {}", created.error().message);
    return;
  }
  const std::string id = created->id;
  std::vector<std::string> lines;
  std::optional<JobUpdate> pending;
  std::optional<std::chrono::steady_clock::time_point> last_flush;

  std::size_t left_out = 0;
  // `polling`: an update goes out even with nothing to change, as that is how
  // a cancel asked for on the service reaches the job.
  auto flush = [&](bool polling) {
    // The note comes after the lines that were kept. If 1200 lines arrive between two flushes and
    // the channel drops none, 1000 are kept and 200 counted; the 1001 lines then go out in six
    // calls, the last with the note alone.
    if (left_out > 0) {
      lines.push_back(fmt::format("[zem: {} more log lines were not sent]", left_out));
      left_out = 0;
    }
    for (std::size_t at = 0; at < lines.size(); at += kMirrorBatch) {
      const auto from = lines.begin() + static_cast<std::ptrdiff_t>(at);
      const auto to = lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + kMirrorBatch));
      const std::vector<std::string> batch(std::make_move_iterator(from), std::make_move_iterator(to));
      (void)service.append_hook_job_logs(id, batch);
    }
    lines.clear();
    last_flush = std::chrono::steady_clock::now();
    if (!pending && !polling) return;
    RegistryResult<RemoteJob> answer = service.update_hook_job(id, pending.value_or(JobUpdate{}));
    pending.reset();
    // This is the flag the runner and the watcher read, so a cancel on the service takes the same
    // course as a local one.
    if (answer && answer->cancel_requested) cancel->store(true);
  };

  for (;;) {
    std::optional<MirrorMessage> message;
    RecvStatus got = messages.recv_for(wait_step, message);
    // Lines the channel itself had no room for are added to those this loop leaves out, so one
    // note covers both.
    left_out += messages.take_dropped(kMirrorLogLane);
    if (message) {
      if (auto* log = std::get_if<MirrorMessage::LogLine>(&message->value)) {
        // A flood of lines must not turn into a flood of calls.
        if (lines.size() < kMirrorLinesPerFlush)
          lines.push_back(std::move(log->line));
        else
          ++left_out;
      } else {
        auto& u = std::get<MirrorMessage::Update>(message->value);
        // Replaced, not merged: between two flushes only the newest update survives.
        pending = JobUpdate{u.status, u.stage, u.message, u.fraction, u.platform_build};
      }
    }
    // Tested after the message has been stored, so the flush here includes it.
    if (got == RecvStatus::Closed) {
      // The job is over: what is left goes out, and the final status stays
      // the last change the service sees.
      flush(false);
      return;
    }
    // last_flush is empty at first, so the first pass that finds the channel open flushes at once
    // and asks the service about a cancel early.
    if (!last_flush || std::chrono::steady_clock::now() - *last_flush >= flush_every) flush(true);
  }
}

}  // namespace zem_editor::hook_host
