// The Save module and its file: naming, reading, the text form, and the
// locked, atomic rewrite that merges what another process wrote meanwhile.
#include "zem_script/save.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "modules.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_core/console.hpp"
#include "zem_json/reader.hpp"
#include "zem_json/text.hpp"
#include "zem_json/writer.hpp"
#include "zem_resource/project.hpp"

namespace zem_script::save {

namespace fs = std::filesystem;
using zem_json::Value;

// ---------------------------------------------------------------- naming

std::string save_file_name(std::string_view folder_name) {
  const std::string text = zem::text::lossy_utf8(folder_name);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = zem::text::utf8_scalar(text, i, cp);
    if (n == 0) {  // cannot happen after lossy_utf8; keep going safely
      out += '_';
      ++i;
      continue;
    }
    const bool ascii_word = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    if (ascii_word || cp == '-' || (cp > 0x7F && (zem::text::is_alphabetic(cp) || zem::text::is_numeric(cp))))
      out.append(text, i, n);
    else
      out += '_';
    i += n;
  }
  return out + ".json";
}

std::optional<fs::path> save_file_path(const zem_resource::Resources* resources) {
  if (const char* file = std::getenv("ZEM_SAVE_FILE")) return fs::path(file);
  if (!resources) return std::nullopt;
  fs::path root = resources->root();
  std::string name = root.filename().string();
  if (name.empty()) name = root.parent_path().filename().string();  // a root written with a final "/"
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Exported games all run from a folder named "game": their title keeps
  // their saves apart.
  if (name == "game")
    if (auto text = resources->read_text("zem.project"))
      if (auto config = zem_resource::project_config_from_toml(*text); config && !config->project.title.empty())
        name = config->project.title;
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    data = fs::path(home) / ".local" / "share";
  else
    return std::nullopt;
  return data / "Zem" / "saves" / save_file_name(name);
}

// ---------------------------------------------------------------- text

std::string save_file_text(const zem_json::Object& values) {
  zem_json::TextWriter w(true, zem_json::FloatForm::TwoDigitExponent);
  // Entries run to a few dozen bytes: one allocation for most files.
  w.text().reserve(values.size() * 64 + 2);
  w.begin_object();
  for (const auto& [key, value] : values) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
  return w.take();
}

std::optional<zem_json::Object> parse_save_file(std::string_view text) {
  if (zem::text::invalid_utf8_at(text)) return std::nullopt;
  zem_json::Reader reader(text, zem_json::Reader::Kind::Text);
  Value v;
  // The reader's nesting budget stops at the 128th level.
  static_assert(zem_json::Reader::kMaxDepth == kMaxSaveDepth + 1);
  if (!reader.read_any(v) || !reader.finish() || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// ---------------------------------------------------------------- the file

namespace {

std::string os_error(int err) { return fmt::format("can't save: {}", std::strerror(err)); }

enum class ReadOutcome { Missing, Read, Unreadable };

// The file's bytes; Missing when there is no file, Unreadable when it
// cannot be read.
ReadOutcome read_file_text(const fs::path& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadOutcome::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Read;
}

// The file's entries and bytes; Missing when there is no file, Unreadable
// when there is one that isn't a save file.
ReadOutcome read_save(const fs::path& path, zem_json::Object& out, std::string& text) {
  if (ReadOutcome outcome = read_file_text(path, text); outcome != ReadOutcome::Read) return outcome;
  auto parsed = parse_save_file(text);
  if (!parsed) return ReadOutcome::Unreadable;
  out = std::move(*parsed);
  return ReadOutcome::Read;
}

// A free name beside the file for a save that doesn't read.
fs::path aside_name(const fs::path& path) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int n = 0;; ++n) {
    fs::path candidate = path;
    candidate += n == 0 ? fmt::format(".unreadable-{}", secs) : fmt::format(".unreadable-{}-{}", secs, n);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

std::optional<std::string> move_aside(World& world, const fs::path& path) {
  const fs::path aside = aside_name(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_error(errno);
  }
  if (auto console = world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 1, "x",
                           fmt::format("the save file {} didn't read; it was kept as {} and a new one started",
                                       path.string(), aside.string()));
  return std::nullopt;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds an exclusive lock on "<save>.lock" while it lives.
class SaveLock {
public:
  explicit SaveLock(const fs::path& path) {
    fs::path lock = path;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~SaveLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  int error() const { return error_; }

private:
  int fd_ = -1;
  int error_ = 0;
};

// This process's changes since its last write, laid over what the file
// holds now.
zem_json::Object merged(zem_json::Object disk, const zem_json::Object& ours,
                        const std::set<std::string, std::less<>>& changed) {
  for (const std::string& key : changed) {
    if (auto it = ours.find(key); it != ours.end())
      disk.insert_or_assign(key, it->second);
    else
      disk.erase(key);
  }
  return disk;
}

std::optional<std::string> write_save(World& world, SaveData& data) {
  if (!data.path) return "saving isn't available here";
  const fs::path& path = *data.path;
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fmt::format("can't save: {}", ec.message());
  }
  SaveLock lock(path);
  if (lock.error()) return os_error(lock.error());

  if (data.unreadable) {
    if (auto failed = move_aside(world, path)) return failed;
    data.unreadable = false;
    data.known_text.reset();
  } else {
    std::string disk_text;
    ReadOutcome outcome = read_file_text(path, disk_text);
    // Other bytes: another process wrote the file since this one read or
    // wrote it.
    if (outcome == ReadOutcome::Read && disk_text != data.known_text) {
      if (auto disk = parse_save_file(disk_text))
        data.values = merged(std::move(*disk), data.values, data.changed);
      else
        outcome = ReadOutcome::Unreadable;
    }
    if (outcome == ReadOutcome::Unreadable)
      if (auto failed = move_aside(world, path)) return failed;
  }

  const std::string text = save_file_text(data.values);
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return os_error(err);
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return os_error(err);
  }
  // The rename itself reaches the disk with the folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  data.changed.clear();
  data.known_text = text;
  return std::nullopt;
}

}  // namespace

}  // namespace zem_script::save

namespace zem_script::host::detail {

namespace value = zem_x::value;
using value::ValueKind;
using zem_json::Value;
using zem_script::save::kMaxSaveDepth;
using zem_script::save::SaveData;

namespace {

// A shared list or object can hold itself, and shared parts can make a
// small value unfold into a huge one: both are refused.
constexpr std::size_t kMaxSavedValues = std::size_t{1} << 22;

struct ToStored {
  std::unordered_set<const void*> open;  // containers being converted
  std::size_t count = 0;

  TextResult<Value> convert(const XValue& v, int level) {
    if (++count > kMaxSavedValues) return fail_text("this value is too large to save");
    switch (v.kind()) {
      case ValueKind::Null:
        return Value(nullptr);
      case ValueKind::Bool:
        return Value(v.as_bool());
      case ValueKind::Integer:
        return Value(v.as_integer());
      case ValueKind::Float:
        if (!std::isfinite(v.as_float())) return fail_text("can't save NaN or infinity");
        return Value(v.as_float());
      case ValueKind::String:
        return Value(std::string(v.as_string().view()));
      case ValueKind::Vector: {
        if (level + 1 > kMaxSaveDepth) return too_deep();
        auto p = v.as_vector();
        zem_json::Array xyz;
        for (double c : {p.x, p.y, p.z}) xyz.push_back(std::isfinite(c) ? Value(c) : Value(nullptr));
        return Value(zem_json::Object{{"$vector", Value(std::move(xyz))}});
      }
      case ValueKind::Index: {
        if (level > kMaxSaveDepth) return too_deep();
        const auto* list = v.as_list().get();
        if (!open.insert(list).second) return fail_text("a list or object that holds itself can't be saved");
        zem_json::Array out;
        for (const XValue& item : list->items) {
          auto c = convert(item, level + 1);
          if (!c) return c;
          out.push_back(std::move(*c));
        }
        open.erase(list);
        return Value(std::move(out));
      }
      case ValueKind::Object: {
        if (level > kMaxSaveDepth) return too_deep();
        const auto* object = v.as_object().get();
        if (!open.insert(object).second) return fail_text("a list or object that holds itself can't be saved");
        zem_json::Object out;
        for (const auto& [key, member] : object->entries) {
          auto c = convert(member, level + 1);
          if (!c) return c;
          out.insert_or_assign(std::string(key.view()), std::move(*c));
        }
        open.erase(object);
        return Value(std::move(out));
      }
      default:
        return fail_text(fmt::format("a {} can't be saved; save numbers, text, vectors, lists or objects",
                                     value::xvalue_type_name(v)));
    }
  }

  static std::unexpected<std::string> too_deep() {
    return fail_text(fmt::format("can't save lists or objects nested more than {} levels deep", kMaxSaveDepth - 1));
  }
};

XValue from_stored(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return XValue::null();
    case Value::Type::Bool:
      return XValue::boolean(v.as_bool());
    case Value::Type::U64:
      if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return XValue::number(static_cast<double>(v.as_u64()));
      return XValue::integer(static_cast<std::int64_t>(v.as_u64()));
    case Value::Type::I64:
      return XValue::integer(v.as_i64());
    case Value::Type::F64:
      return XValue::number(v.as_f64());
    case Value::Type::String:
      return XValue::string(v.as_string());
    case Value::Type::Array: {
      std::vector<XValue> items;
      for (const Value& item : v.as_array()) items.push_back(from_stored(item));
      return value::value_list(std::move(items));
    }
    case Value::Type::Object: {
      const auto& members = v.as_object();
      if (members.size() == 1) {
        const Value* xyz = v.find("$vector");
        if (xyz && xyz->is_array() && xyz->as_array().size() == 3) {
          const auto& a = xyz->as_array();
          auto c = [](const Value& n) { return n.is_number() ? n.number() : 0.0; };
          return XValue::vector(c(a[0]), c(a[1]), c(a[2]));
        }
      }
      std::vector<std::pair<std::string, XValue>> pairs;
      for (const auto& [key, member] : members) pairs.emplace_back(key, from_stored(member));
      return value::value_object(std::move(pairs));
    }
  }
  return XValue::null();
}

void open_save_data(ScriptHost& host) {
  World& world = host.world;
  if (!world.try_resource<SaveData>()) world.insert_resource(SaveData{});
  auto data = world.resource_mut<SaveData>();
  if (data->loaded) return;
  data->path = save::save_file_path(host.resources);
  if (data->path) {
    std::string text;
    switch (save::read_save(*data->path, data->values, text)) {
      case save::ReadOutcome::Read:
        data->known_text = std::move(text);
        break;
      case save::ReadOutcome::Missing:
        break;
      case save::ReadOutcome::Unreadable:
        data->unreadable = true;
        break;
    }
  }
  data->loaded = true;
}

TextResult<XValue> written_or_failed(ScriptHost& host) {
  // The resource is taken out for the write so the console can be reached.
  auto data = host.world.remove_resource<SaveData>();
  auto failed = save::write_save(host.world, *data);
  host.world.insert_resource(std::move(*data));
  if (failed) return fail_text(std::move(*failed));
  return XValue::null();
}

// Opens the save file before any Save member, named or not.
TextResult<void> save_opened(ScriptHost& host, Entity, std::string_view, Args) {
  open_save_data(host);
  return {};
}

std::string key_of(Args args) { return std::string(args[0].as_string().view()); }

TextResult<XValue> save_set(ScriptHost& host, Entity, Args args) {
  if (args.size() < 2) return fail_text("Set(\"key\", value)");
  auto stored = ToStored{}.convert(args[1], 2);
  if (!stored) return zem::fail(std::move(stored));
  {
    auto data = host.world.resource_mut<SaveData>();
    std::string key = key_of(args);
    data->changed.insert(key);
    data->values.insert_or_assign(std::move(key), std::move(*stored));
  }
  return written_or_failed(host);
}

// Get and Has: what the store holds under the key.
template <bool Has>
TextResult<XValue> save_read(ScriptHost& host, Entity, Args args) {
  auto data = host.world.resource<SaveData>();
  auto it = data->values.find(key_of(args));
  if (Has) return XValue::boolean(it != data->values.end());
  if (it == data->values.end()) return args.size() > 1 ? args[1] : XValue::null();
  return from_stored(it->second);
}

TextResult<XValue> save_delete(ScriptHost& host, Entity, Args args) {
  {
    auto data = host.world.resource_mut<SaveData>();
    std::string key = key_of(args);
    data->values.erase(key);
    data->changed.insert(std::move(key));
  }
  return written_or_failed(host);
}

TextResult<XValue> save_clear(ScriptHost& host, Entity, Args) {
  {
    auto data = host.world.resource_mut<SaveData>();
    for (const auto& [k, v] : data->values) data->changed.insert(k);
    data->values.clear();
  }
  return written_or_failed(host);
}

constexpr MemberEntry kSaveMembers[] = {
    {"Keys",
     [](ScriptHost& host, Entity, Args) -> TextResult<XValue> {
       std::vector<XValue> keys;
       for (const auto& [key, v] : host.world.resource<SaveData>()->values) keys.push_back(XValue::string(key));
       return value::value_list(std::move(keys));
     }},
    {"Set", save_set, kTextFirst, "Set(\"key\", ...)"},
    {"Get", save_read<false>, kTextFirst, "Get(\"key\", ...)"},
    {"Has", save_read<true>, kTextFirst, "Has(\"key\", ...)"},
    {"Delete", save_delete, kTextFirst, "Delete(\"key\", ...)"},
    {"Clear", save_clear},
};

constexpr ModuleTable kSaveTables[] = {{.name = "Save", .members = kSaveMembers, .guard = save_opened}};

}  // namespace

std::span<const ModuleTable> save_tables() { return kSaveTables; }

}  // namespace zem_script::host::detail
