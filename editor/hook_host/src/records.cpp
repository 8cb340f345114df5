#include "zem_editor_hook_host/records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "files.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_json/codec.hpp"

namespace zem_editor::hook_host {
namespace stdfs = std::filesystem;
using zem_json::field_via;
using zem_json::kRequired;
using zem_json::Reader;

namespace {

constexpr std::array<std::string_view, 6> kStageNames{"validate", "package", "preview",
                                                      "upload",   "sign-in", "sign-out"};
constexpr std::array<std::string_view, 6> kStatusNames{"running", "waiting",   "succeeded",
                                                       "failed",  "cancelled", "interrupted"};
constexpr std::array<std::string_view, 5> kCheckStatusNames{"ready", "needs-attention", "missing", "requires-platform",
                                                            "not-applicable"};
constexpr std::array<std::string_view, 3> kFulfilmentNames{"local", "official-api", "manual"};
constexpr std::array<std::string_view, 3> kNeedNames{"sign-in", "authorization", "tool"};

// A record's enumerations are their exact written form and nothing else:
// the object form the event protocol also takes is refused here.
template <typename E, const auto& Names>
struct StrictEnum {
  static bool read(Reader& r, E& out) {
    std::string text;
    if (!r.read_string(text, "a string")) return false;
    for (std::size_t i = 0; i < Names.size(); ++i) {
      if (Names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return r.invalid_value(fmt::format("string \"{}\"", text), zem_json::list_names(Names.data(), Names.size()));
  }
  template <typename W>
  static void write(W& w, E v) {
    w.string(Names[static_cast<std::size_t>(v)]);
  }
};

using StageCodec = StrictEnum<HookStage, kStageNames>;
using StatusCodec = StrictEnum<JobStatus, kStatusNames>;
using CheckStatusCodec = StrictEnum<CheckStatus, kCheckStatusNames>;
using FulfilmentCodec = StrictEnum<Fulfilment, kFulfilmentNames>;
using NeedKindCodec = StrictEnum<NeedKind, kNeedNames>;

// Paths are written as their bytes; job_record_text checks first that every
// path is UTF-8.
struct PathCodec {
  static bool read(Reader& r, stdfs::path& out) {
    std::string text;
    if (!r.read_string(text)) return false;
    out = text;
    return true;
  }
  template <typename W>
  static void write(W& w, const stdfs::path& p) {
    w.string(p.native());
  }
};

struct ArtifactCodec {
  using Pair = std::pair<std::string, stdfs::path>;
  static bool read(Reader& r, Pair& out) {
    return zem_json::read_fixed_array(r, "a tuple of size 2", 2, [&](std::size_t i) {
      return i == 0 ? r.read_string(out.first) : PathCodec::read(r, out.second);
    });
  }
  template <typename W>
  static void write(W& w, const Pair& v) {
    w.begin_array();
    w.string(v.first);
    PathCodec::write(w, v.second);
    w.end_array();
  }
};

struct NeedCodec {
  static bool read(Reader& r, JobNeed& out) {
    return zem_json::read_fixed_array(r, "a tuple of size 3", 3, [&](std::size_t i) {
      if (i == 0) return NeedKindCodec::read(r, out.kind);
      if (i == 1) return r.read_string(out.message);
      return zem_json::Codec<std::optional<std::string>>::read(r, out.url);
    });
  }
  template <typename W>
  static void write(W& w, const JobNeed& v) {
    w.begin_array();
    NeedKindCodec::write(w, v.kind);
    w.string(v.message);
    zem_json::Codec<std::optional<std::string>>::write(w, v.url);
    w.end_array();
  }
};

struct CheckWire : CheckRecord {
  static constexpr std::string_view kRecordName = "CheckRecord";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &CheckRecord::id, kRequired),
                 zem_json::field("section", &CheckRecord::section, kRequired),
                 zem_json::field("label", &CheckRecord::label, kRequired),
                 field_via<CheckStatusCodec>("status", &CheckRecord::status, kRequired),
                 zem_json::field("detail", &CheckRecord::detail, kRequired),
                 field_via<FulfilmentCodec>("fulfilment", &CheckRecord::fulfilment, kRequired),
                 zem_json::field("field", &CheckRecord::field),
                 zem_json::field("url", &CheckRecord::url)};
};

struct CheckCodec {
  static bool read(Reader& r, CheckRecord& out) {
    CheckWire wire;
    if (!zem_json::Codec<CheckWire>::read(r, wire)) return false;
    out = std::move(static_cast<CheckRecord&>(wire));
    return true;
  }
  template <typename W>
  static void write(W& w, const CheckRecord& v) {
    zem_json::Codec<CheckWire>::write(w, CheckWire{v});
  }
};

// Checks are read as reports, so a file holds what a running job would
// have kept.
struct CheckListCodec {
  static bool read(Reader& r, CheckList& out) {
    std::vector<CheckRecord> read;
    if (!zem_json::VectorCodec<CheckRecord, CheckCodec>::read(r, read)) return false;
    out.clear();
    for (CheckRecord& c : read) out.report(std::move(c));
    return true;
  }
  template <typename W>
  static void write(W& w, const CheckList& v) {
    w.begin_array();
    for (const CheckRecord& c : v) CheckCodec::write(w, c);
    w.end_array();
  }
};

struct RecordWire : JobRecord {
  static constexpr std::string_view kRecordName = "JobRecord";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &JobRecord::id, kRequired),
                 zem_json::field("hook", &JobRecord::hook, kRequired),
                 field_via<StageCodec>("stage", &JobRecord::stage, kRequired),
                 zem_json::field("project", &JobRecord::project, kRequired),
                 zem_json::field("started_at", &JobRecord::started_at, kRequired),
                 zem_json::field("finished_at", &JobRecord::finished_at),
                 field_via<StatusCodec>("status", &JobRecord::status, kRequired),
                 zem_json::field("message", &JobRecord::message, kRequired),
                 zem_json::field("details", &JobRecord::details),
                 zem_json::field("platform_build", &JobRecord::platform_build),
                 zem_json::field("url", &JobRecord::url),
                 field_via<CheckListCodec>("checks", &JobRecord::checks),
                 field_via<zem_json::VectorCodec<std::pair<std::string, stdfs::path>, ArtifactCodec>>(
                     "artifacts", &JobRecord::artifacts),
                 field_via<zem_json::MapCodec<stdfs::path, PathCodec>>("builds", &JobRecord::builds),
                 zem_json::field("settings_hash", &JobRecord::settings_hash),
                 field_via<PathCodec>("work_dir", &JobRecord::work_dir, kRequired),
                 field_via<zem_json::OptionalCodec<JobNeed, NeedCodec>>("need", &JobRecord::need),
                 zem_json::field("checks_left_out", &JobRecord::checks_left_out, zem_json::kOmitDefault),
                 zem_json::field("artifacts_left_out", &JobRecord::artifacts_left_out, zem_json::kOmitDefault)};
};

bool paths_are_utf8(const JobRecord& record) {
  if (!is_utf8(record.work_dir)) return false;
  for (const auto& [label, path] : record.artifacts)
    if (!is_utf8(path)) return false;
  for (const auto& [name, path] : record.builds)
    if (!is_utf8(path)) return false;
  return true;
}

// The bytes the writer gives one byte of a text: a quotation mark, a
// backslash and the controls with a short escape take two, the other
// controls six (\u00XX).
std::size_t written_size(unsigned char c) {
  if (c == '"' || c == '\\') return 2;
  if (c >= 0x20) return 1;
  return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 2 : 6;
}

void cut_text(std::string& text, std::size_t max_bytes) {
  const std::string_view kept = written_prefix(text, max_bytes);
  if (kept.size() < text.size()) text.resize(kept.size());
}
void drop_longer(std::optional<std::string>& text, std::size_t max_bytes) {
  if (text && written_bytes(*text) > max_bytes) text.reset();
}

}  // namespace

std::size_t written_bytes(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += written_size(c);
  return n;
}

std::string_view written_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t n = 0, at = 0;
  for (; at < text.size(); ++at) {
    const std::size_t next = n + written_size(static_cast<unsigned char>(text[at]));
    if (next > max_bytes) break;
    n = next;
  }
  if (at == text.size()) return text;
  return zem::text::utf8_prefix(text, at);
}

void bound_check_texts(CheckRecord& check) {
  cut_text(check.id, kKeyBytes);
  cut_text(check.section, kLabelBytes);
  cut_text(check.label, kLabelBytes);
  cut_text(check.detail, kDetailBytes);
  drop_longer(check.field, kKeyBytes);
  drop_longer(check.url, kLinkBytes);
}

CheckList& CheckList::operator=(const CheckList& other) {
  if (this != &other) {
    items_ = other.items_;
    reindex();
  }
  return *this;
}

CheckList& CheckList::operator=(CheckList&& other) noexcept {
  if (this != &other) {
    // A moved list keeps its nodes, so the index stays right.
    items_ = std::move(other.items_);
    index_ = std::move(other.index_);
    other.clear();
  }
  return *this;
}

bool CheckList::report(CheckRecord check) {
  bound_check_texts(check);
  if (auto found = index_.find(check.id); found != index_.end()) {
    *found->second = std::move(check);
    items_.splice(items_.end(), items_, found->second);
    return true;
  }
  if (items_.size() >= kChecksKept) return false;
  std::string id = check.id;
  items_.push_back(std::move(check));
  index_.emplace(std::move(id), std::prev(items_.end()));
  return true;
}

void CheckList::reindex() {
  index_.clear();
  for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(it->id, it);
}

std::string_view hook_stage_name(HookStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }
std::string_view job_status_name(JobStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

zem::Result<std::string> job_record_text(const JobRecord& record) {
  if (!paths_are_utf8(record)) return zem::fail("path contains invalid UTF-8 characters");
  zem_json::TextWriter w(true);
  w.text().reserve(128);
  zem_json::Codec<RecordWire>::write(w, RecordWire{record});
  return w.take();
}

std::optional<JobRecord> parse_job_record(std::string_view text) {
  auto read = zem_json::read_bytes<RecordWire>(text);
  if (!read) return std::nullopt;
  return std::move(static_cast<JobRecord&>(*read));
}

bool is_record_file_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

std::optional<stdfs::path> hook_jobs_dir(std::string_view hook_id) {
  auto settings = zem::fs::settings_dir();
  if (!settings) return std::nullopt;
  return *settings / "hook-jobs" / std::string(hook_id);
}

void write_job_record(const JobRecord& record) {
  std::optional<stdfs::path> dir = hook_jobs_dir(record.hook);
  if (!dir) return;
  auto text = job_record_text(record);
  if (!text) {
    logger()->warn("couldn't save the Hook job record {}: {}", record.id, text.error());
    return;
  }
  std::error_code ec;
  stdfs::create_directories(*dir, ec);
  const stdfs::path target = *dir / (record.id + ".json");
  const stdfs::path partial = *dir / ("." + record.id + ".json.partial");
  if (auto written = detail::write_whole_file(partial, *text, 0666); !written) {
    logger()->warn("couldn't save the Hook job record {}: {}", record.id, written.error());
    return;
  }
  if (::rename(partial.c_str(), target.c_str()) != 0)
    logger()->warn("couldn't save the Hook job record {}: renaming {}: {}", record.id, partial.string(),
                   std::strerror(errno));
}

std::optional<JobRecord> read_job_records(const stdfs::path& entry) {
  // A file larger than any record the writer makes would hold the panel
  // for as long as it takes to read.
  std::string bytes;
  if (zem::fs::read_file_into(entry, bytes, kJobRecordBytes) != 0) return std::nullopt;
  return parse_job_record(bytes);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace zem_editor::hook_host
