/*
 * Brings a dropped model file into a project and yields its path relative to the project root,
 * doing the work on a background thread. begin_model_import checks the name, starts a worker if
 * there is none and queues a job; the worker runs import_model, which uses an OBJ where it lies,
 * copies it into the models folder, or converts it with Blender. Files are prepared under a
 * temporary name inside models and then published under the first free name. The caller polls
 * take_model_import_results, and in_flight mirrors the queue so that jobs lost with a stopped
 * worker still get an answer.
 */
#include "zem_editor_model/model_import.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "fd_copy.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_model/blender.hpp"
#include "zem_editor_model/file_import.hpp"
#include "zem_editor_model/folder_entries.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoExtension = "The dropped file has no model extension";
constexpr std::string_view kWorkerStopped = "the model import worker stopped";

zem::Error system_error(int err) { return zem::Error(std::strerror(err)); }
std::unexpected<zem::Error> fail_text(std::string_view text) { return std::unexpected(zem::Error(std::string(text))); }

// Folds A to Z alone, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The text after the last dot of a file name, or none when there is no dot
// or the only one starts the name.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  // "a.b.obj" gives "obj" and ".obj" gives none, while "robot." gives an empty extension, which is
  // not the same as none.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

bool is_obj_name(std::string_view file_name) {
  auto ext = extension_of(file_name);
  return ext && ascii_iequal(*ext, "obj");
}

// The non-empty components of a path, so that a trailing separator does not
// count as one.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

// The components of `path` below `root`, when it lies strictly inside it.
std::optional<std::vector<fs::path>> inside(const fs::path& path, const fs::path& root) {
  // Compares whole components, so /work/app2 is not inside /work/app. The test is purely textual:
  // links and ".." are not resolved, so both paths should already be canonical.
  auto p = components(path), r = components(root);
  if (p.size() <= r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return std::vector<fs::path>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

std::string random_suffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, so concurrent callers share no state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string s;
  for (int i = 0; i < 6; ++i) s.push_back(kChars[pick(rng)]);
  return s;
}

// The staging entry inside `models`, removed with everything in it when the
// import ends, whatever the outcome.
class Staging {
public:
  Staging() = default;
  // An empty path means nothing was created. After publish_copy has renamed its file away the path
  // no longer exists, which remove_all does not treat as an error.
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would make two owners remove the same path.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  void set(fs::path p) { path_ = std::move(p); }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Creates ".tmp" + 6 random characters exclusively, trying new names while
// the name is taken; `create` returns 0 or an errno.
template <typename Create>
int create_staging(const fs::path& models, Staging& staging, Create create) {
  // `create` must fail with EEXIST when the name is taken, as that alone leads to another try. The
  // path is handed to Staging only after success, so an entry that belongs to someone else is
  // never removed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = models / (".tmp" + random_suffix());
    int err = create(p);
    if (err == EEXIST) continue;
    if (err == 0) staging.set(p);
    return err;
  }
  return EEXIST;
}

// Moves `from` to `to` only when nothing is there yet.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so a file that appears at the last moment is not
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link refuses to replace, too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  // The result of unlink is not reported, because the new name already holds the data. A staging
  // name left behind is removed by Staging's destructor.
  return 0;
}

// `out` stays open: the caller owns it and must check its close.
zem::Result<void> copy_file_into(const fs::path& source, int out) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return zem::fail(system_error(errno));
  auto copied = detail::copy_descriptor(in, out);
  ::close(in);
  return copied;
}

// A file the manifest names is present when it is a plain name of a file in
// the staging folder.
bool staged_file_present(const fs::path& staging, std::string_view name) {
  // A slash could lead out of the staging folder, and a NUL would cut the name short once it is
  // passed as a C string.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  struct stat st {};
  return ::stat((staging / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Converts into a private folder, checks the result there, and copies it to a folder of its own
// under models. A conversion that fails its checks therefore leaves nothing published.
zem::Result<std::string> publish_conversion(const fs::path& source, const fs::path& models, const std::string& name) {
  Staging staging;
  if (int err = create_staging(models, staging, [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) ? errno : 0; }))
    return zem::fail(system_error(err).context("creating temporary model conversion directory"));

  auto manifest = convert_with_blender(source, staging.path());
  if (!manifest) return zem::fail(std::move(manifest));
  const zem_resource::Resources staged(staging.path());
  // Reading the model back shows that it parses, and gives the frame and texture names that are
  // checked below.
  auto asset = zem_render::model_asset::read_model_asset(staged, "geometry.zmodel");
  if (!asset) return zem::fail(std::move(asset));
  for (const std::string& warning : asset->warnings)
    zem::log::target("zem_editor::model_import")->warn("{}: {}", source.string(), warning);
  for (const auto& frame : asset->frames)
    for (const auto& file : frame)
      if (file && !file->empty() && !staged_file_present(staging.path(), *file))
        return zem::fail("the converted model is missing {}", *file);
  for (const auto& material : asset->materials)
    if (material.texture && !staged_file_present(staging.path(), *material.texture))
      return zem::fail("the converted model is missing {}", *material.texture);
  // The script goes before the folder's entries are copied. Since any unlink error ends the
  // import, the script must exist at this point.
  if (::unlink((staging.path() / "import.py").c_str()) != 0) return zem::fail(system_error(errno));

  // mkdir both tests and claims the name, so two imports cannot take the same folder. For "robot"
  // the names tried are robot, robot-2, robot-3 and so on.
  for (std::uint64_t k = 1;; ++k) {
    const std::string candidate = k == 1 ? name : fmt::format("{}-{}", name, k);
    const fs::path folder = models / candidate;
    if (::mkdir(folder.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return zem::fail(system_error(errno).context(fmt::format("creating {}", folder.string())));
    }
    auto copied = copy_folder_entries({*manifest, staging.path(), folder, candidate + ".zmodel"});
    if (!copied) {
      // This call made the folder itself, so removing all of it touches no earlier import. The
      // cleanup has its own error code, and the copy's error is the one reported.
      std::error_code ec;
      fs::remove_all(folder, ec);
      return zem::fail(std::move(copied.error()).context(fmt::format("saving {}", folder.string())));
    }
    // Folder and model file share the chosen name, so a second "robot" becomes
    // models/robot-2/robot-2.zmodel.
    return fmt::format("models/{}/{}.zmodel", candidate, candidate);
  }
}

// Copies to a temporary file first and renames it when complete, so no half-written .obj appears
// under its final name. The staging file lies in models itself because a rename cannot cross file
// systems.
zem::Result<std::string> publish_copy(const fs::path& source, const fs::path& models, const std::string& name) {
  Staging staging;
  int fd = -1;
  if (int err = create_staging(models, staging, [&](const fs::path& p) {
        // O_EXCL reports a taken name as EEXIST, which create_staging answers with a new one. The
        // descriptor leaves the lambda through the captured fd.
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd < 0 ? errno : 0;
      }))
    return zem::fail(system_error(err));
  auto copied = copy_file_into(source, fd);
  // A write error may surface only at close, so its result counts, but it does not replace an
  // earlier copy error. The descriptor is closed before either return.
  if (::close(fd) != 0 && copied) copied = zem::fail(system_error(errno));
  if (!copied) return zem::fail(std::move(copied));

  for (std::uint64_t k = 1;; ++k) {
    const std::string file = k == 1 ? name + ".obj" : fmt::format("{}-{}.obj", name, k);
    const fs::path target = models / file;
    int err = rename_no_replace(staging.path(), target);
    // A refused rename leaves the staging file where it was, so the next name can be tried without
    // copying again.
    if (err == EEXIST) continue;
    if (err != 0) return zem::fail(system_error(err).context(fmt::format("saving {}", target.string())));
    return "models/" + file;
  }
}

// Declared ahead because model_needs_conversion calls it before its definition below.
zem::Result<bool> scan_for_material_library(const fs::path& path);

}  // namespace

// Judges the name alone and does not open the file, so a missing or broken file is reported later,
// by the import.
zem::Result<void> check_model_drop(const fs::path& path) {
  const std::string file_name = path.filename().string();
  // ".." needs its own test: its last dot is at position 1, so extension_of would return an empty
  // extension instead of none.
  if (file_name.empty() || file_name == "..") return fail_text(kNoExtension);
  auto ext = extension_of(file_name);
  if (!ext) return fail_text(kNoExtension);
  if (import_kind(file_name) == ImportKind::Model) return {};
  return zem::fail("Zem can import {} model files", import_formats(ImportKind::Model));
}

// Takes the text after the last slash and ignores case: "models/Robot.OBJ" matches, "models/.obj"
// does not.
bool is_obj_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name != ".." && is_obj_name(name);
}

// A file that is not an OBJ needs conversion without being read. An OBJ needs it when it names a
// material library, so it must be readable here.
zem::Result<bool> model_needs_conversion(const fs::path& path) {
  if (!is_obj_name(path.filename().string())) return true;
  return scan_for_material_library(path);
}

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether the line's first white-space separated word is exactly "mtllib".
bool names_material_library(std::string_view line) {
  std::size_t i = 0;
  char32_t cp = 0;
  // Skips leading white space, Unicode kinds included. utf8_scalar gives the length of the
  // character, and 0 ends the skipping.
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++i;
      continue;
    }
    const std::size_t n = zem::text::utf8_scalar(line, i, cp);
    if (n == 0 || !zem::text::is_white_space(cp)) break;
    i += n;
  }
  constexpr std::string_view kWord = "mtllib";
  // The word is case-sensitive and must end at white space or the end of the line: "mtllib a.mtl"
  // matches, "mtllibs" does not.
  if (line.substr(i, kWord.size()) != kWord) return false;
  i += kWord.size();
  if (i == line.size()) return true;
  const auto c = static_cast<unsigned char>(line[i]);
  if (c < 0x80) return ascii_space(c);
  return zem::text::utf8_scalar(line, i, cp) != 0 && zem::text::is_white_space(cp);
}

zem::Result<bool> scan_for_material_library(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zem::fail(system_error(errno).context(fmt::format("opening {}", path.string())));
  // Closes the descriptor on each of the many returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  char buffer[8192];
  std::string carry;  // the start of a line that runs past the buffer
  std::uint64_t line_number = 0;
  // Must run once per line and in order, since it also counts the lines for the error message.
  auto check = [&](std::string_view line) -> zem::Result<bool> {
    ++line_number;
    // Drops the carriage return of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Whole lines are tested, not buffers, so a multi-byte character split between two reads is
    // not mistaken for invalid text.
    if (zem::text::invalid_utf8_at(line))
      return zem::fail("reading {}: line {} is not valid UTF-8", path.string(), line_number);
    return names_material_library(line);
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zem::fail(system_error(errno).context(fmt::format("reading {}", path.string())));
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        carry.append(chunk);
        break;
      }
      zem::Result<bool> found;
      if (carry.empty()) {
        found = check(chunk.substr(0, nl));
      } else {
        carry.append(chunk.substr(0, nl));
        found = check(carry);
        carry.clear();
      }
      // Stops at the first error or match, so text after an mtllib line is not validated.
      if (!found || *found) return found;
      chunk.remove_prefix(nl + 1);
    }
  }
  // The last line may lack a newline and is still waiting in carry. An empty file gives false.
  if (!carry.empty()) return check(carry);
  return false;
}

}  // namespace

// Runs synchronously and may take as long as Blender does, which is why the worker calls it.
// project_root should be absolute and canonical, because canonical paths are compared with it by
// component.
zem::Result<std::string> import_model(const fs::path& source, const fs::path& project_root) {
  // 1. The name: the stem without leading dots, "model" when nothing is left.
  const fs::path file_name = source.filename();
  const std::string stem = file_name.stem().string();
  if (file_name.empty() || zem::text::invalid_utf8_at(stem)) return zem::fail("Model name must be valid UTF-8");
  // "..robot.obj" has the stem "..robot" and becomes "robot". For a stem of dots alone the search
  // returns npos, which min turns into the length, leaving an empty name.
  std::string name = stem.substr(std::min(stem.find_first_not_of('.'), stem.size()));
  if (name.empty()) name = "model";

  // 2-3. The absolute path (links kept) and whether Blender is needed.
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  if (ec) return zem::fail(zem::Error(ec.message()));
  auto convert = model_needs_conversion(absolute);
  if (!convert) return zem::fail(std::move(convert));

  // 4. A plain OBJ already inside the project is used where it lies, unless
  // it is reached through a link or sits in a hidden or build folder.
  if (!*convert) {
    const fs::path canonical = fs::canonical(absolute, ec);
    if (ec) return zem::fail(zem::Error(ec.message()).context(fmt::format("opening {}", absolute.string())));
    // The two paths are equal only when no link or ".." was involved. Otherwise the file is
    // copied, even if it lies inside the project.
    auto relative = canonical == absolute ? inside(absolute, project_root) : std::nullopt;
    // The file name is tested along with the folders, and whole names are compared, so a folder
    // called "builds" does not count as "build".
    const bool in_place = relative && std::none_of(relative->begin(), relative->end(), [](const fs::path& c) {
                            const std::string s = c.string();
                            return s.starts_with('.') || s == "target" || s == "build";
                          });
    // The parsed model is not kept. Loading it refuses a broken OBJ before the models folder is
    // created or anything is copied.
    auto parsed = zem_render::model_asset::load_obj_file(absolute);
    if (!parsed) return zem::fail(std::move(parsed));
    if (in_place) {
      std::string out;
      for (const auto& c : *relative) {
        if (!out.empty()) out += '/';
        out += c.string();
      }
      std::replace(out.begin(), out.end(), '\\', '/');
      return out;
    }
  }

  // 5-6. The models folder, which must resolve inside the project.
  const fs::path models = project_root / "models";
  // Tries to create the folder and accepts EEXIST when a directory is there. stat follows links,
  // so a linked models folder gets past this step and is judged by its real path below.
  if (::mkdir(models.c_str(), 0777) != 0) {
    int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(models.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // "File exists" would mislead when the trouble is that models is not a directory.
      if (err == EEXIST) err = ENOTDIR;
      return zem::fail(system_error(err).context(fmt::format("creating {}", models.string())));
    }
  }
  const fs::path real_models = fs::canonical(models, ec);
  if (ec) return zem::fail(zem::Error(ec.message()));
  // A models link that leads out of the project, or to the project root itself, is refused here.
  // One that leads to another folder inside it passes.
  if (!inside(real_models, project_root)) return zem::fail("The models folder must stay inside the project");

  // 7-8. Convert or copy; staging entries never outlive the call.
  if (*convert) return publish_conversion(absolute, real_models, name);
  return publish_copy(absolute, real_models, name);
}

// ---------------------------------------------------------------- worker

void model_import_worker_loop(zem::Receiver<ModelImportJob> jobs, zem::Sender<ModelImportResult> results) {
  // The loop ends when recv yields no more jobs. Jobs are handled one at a time, so results leave
  // in the order the jobs came, which collect_results relies on.
  while (auto job = jobs.recv()) {
    // Only a starting value: either the import or the catch block replaces it.
    zem::Result<std::string> outcome = zem::fail("");
    try {
      outcome = import_model(job->source, job->project_root);
    } catch (const std::exception& e) {
      // A fault inside one import answers that job; the worker goes on.
      outcome = zem::fail(zem::Error(e.what()));
    }
    if (!outcome) outcome.error().context(fmt::format("importing {}", job->source.string()));
    // Nobody takes results any more: the jobs still queued are not done.
    if (!results.send(ModelImportResult{std::move(job->source), std::move(job->project_root), std::move(job->placement),
                                        std::move(outcome)}))
      return;
  }
}

zem::Result<ModelImportWorker> spawn_model_import_worker() {
  auto [job_sender, job_receiver] = zem::make_channel<ModelImportJob>();
  auto [result_sender, result_receiver] = zem::make_channel<ModelImportResult>();
  try {
    std::thread thread(model_import_worker_loop, std::move(job_receiver), std::move(result_sender));
    // Thread names hold 15 bytes; the full name is cut there.
    (void)pthread_setname_np(thread.native_handle(), "zem-model-impor");
    // Destroying a joinable std::thread ends the program, so it is detached. Nobody joins it, and
    // the channels are the one way to tell that it has stopped.
    thread.detach();
  } catch (const std::system_error& e) {
    return zem::fail(zem::Error(e.code().message()));
  }
  ModelImportWorker worker;
  worker.jobs = std::move(job_sender);
  worker.results = std::move(result_receiver);
  return worker;
}

namespace {

// Moves waiting results into `carried`; with `stopped` (the worker is known
// to be gone) every job still unanswered is answered with an error.
void collect_results(ModelImportWorker& worker, bool stopped) {
  std::optional<ModelImportResult> item;
  // Starts as Closed so that a worker without a results channel, for which the loop never runs, is
  // treated as stopped.
  zem::RecvStatus status = zem::RecvStatus::Closed;
  while (worker.results && (status = worker.results.try_recv(item)) == zem::RecvStatus::Item) {
    // Results arrive in job order, so the oldest job in flight is the one just answered.
    if (!worker.in_flight.empty()) worker.in_flight.pop_front();
    worker.carried.push_back(std::move(*item));
  }
  // A closed channel means the worker is gone even if the caller did not know. Its real results
  // were drained first, so a finished job is not reported as lost.
  if (!stopped && status != zem::RecvStatus::Closed) return;
  for (ModelImportJob& job : worker.in_flight) {
    zem::Result<std::string> lost = fail_text(kWorkerStopped);
    lost.error().context(fmt::format("importing {}", job.source.string()));
    worker.carried.push_back({std::move(job.source), std::move(job.project_root), std::move(job.placement), lost});
  }
  worker.in_flight.clear();
}

}  // namespace

zem::Result<void> queue_model_import(ModelImportWorker& worker, const fs::path& source, const fs::path& project_root,
                                     std::optional<PlacementRequest> placement) {
  ModelImportJob job{source, project_root, std::move(placement)};
  // job is still needed after the send, either for in_flight or for the second attempt with a new
  // worker.
  if (worker.jobs.send(job)) {
    worker.in_flight.push_back(std::move(job));
    // pending counts jobs until their result is handed to the caller, including those waiting in
    // carried. in_flight holds just those whose answer has not been drained.
    ++worker.pending;
    return {};
  }
  // The worker is gone: keep what it answered, answer what it dropped, and
  // send the job to a new one.
  collect_results(worker, true);
  auto fresh = spawn_model_import_worker();
  // If no new worker starts, this job is not counted, but the earlier answers stay in carried for
  // the next take.
  if (!fresh) return zem::fail(std::move(fresh));
  // Both ends are replaced together, and only after the old results were drained, since dropping
  // the old receiver would lose them.
  worker.jobs = std::move(fresh->jobs);
  worker.results = std::move(fresh->results);
  if (!worker.jobs.send(job)) return fail_text(kWorkerStopped);
  worker.in_flight.push_back(std::move(job));
  ++worker.pending;
  return {};
}

zem::Result<void> begin_model_import(std::optional<ModelImportWorker>& worker, const fs::path& source,
                                     const fs::path& project_root, std::optional<PlacementRequest> placement) {
  // Checked on the caller's thread, so an unsupported name fails at once without starting a worker
  // or leaving a result to collect.
  if (auto checked = check_model_drop(source); !checked) return checked;
  if (!worker) {
    auto started = spawn_model_import_worker();
    if (!started) return zem::fail(std::move(started));
    worker = std::move(*started);
  }
  return queue_model_import(*worker, source, project_root, std::move(placement));
}

// Returns what has arrived so far, possibly nothing. Errors from stopped workers come back the
// same way, as results with a failed outcome.
std::vector<ModelImportResult> take_model_import_results(ModelImportWorker& worker) {
  collect_results(worker, false);
  std::vector<ModelImportResult> out;
  out.swap(worker.carried);
  // With 3 pending and 2 results, 1 remains. The min keeps the unsigned count from wrapping below
  // zero.
  worker.pending -= std::min(worker.pending, out.size());
  return out;
}

}  // namespace zem_editor
