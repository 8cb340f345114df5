// The desktop's file choosers: the XDG desktop portal's FileChooser over
// D-Bus, else zenity. Both block the calling thread until answered.
#include "zem_editor/file_dialogs.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_editor_model/child_process.hpp"
#include "zem_editor_model/file_import.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// A dialog stays open as long as the user wants it.
constexpr auto kDialogTimeLimit = std::chrono::hours(24 * 365);

struct ConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

class BusError {
public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }
  std::string_view name() const { return error_.name ? error_.name : ""; }
  std::string text() const { return fmt::format("{} ({})", error_.message ? error_.message : "", name()); }

private:
  DBusError error_;
};

// Errors that mean no portal serves this bus, so zenity may try.
bool portal_missing(std::string_view name) {
  return name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
         name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_OBJECT ||
         name == DBUS_ERROR_NAME_HAS_NO_OWNER || name == DBUS_ERROR_SPAWN_EXEC_FAILED ||
         name == DBUS_ERROR_SPAWN_CHILD_EXITED || name == DBUS_ERROR_SPAWN_FAILED ||
         name == "org.freedesktop.systemd1.NoSuchUnit";
}

// Appends one "a{sv}" entry holding a basic value.
template <typename T>
void dict_basic(DBusMessageIter& dict, const char* key, int type, const char* signature, T value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&dict, &entry);
}

// "filters": a(sa(us)), each extension as the glob "*.ext" (kind 0).
void dict_filters(DBusMessageIter& dict, const std::vector<FileFilter>& filters) {
  const char* key = "filters";
  DBusMessageIter entry, variant, list;
  dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
  for (const FileFilter& filter : filters) {
    DBusMessageIter one, patterns;
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &one);
    const char* name = filter.name.c_str();
    dbus_message_iter_append_basic(&one, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&one, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const std::string& ext : filter.extensions) {
      DBusMessageIter pattern;
      const dbus_uint32_t kind = 0;
      const std::string glob = "*." + ext;
      const char* text = glob.c_str();
      dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
      dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
      dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &text);
      dbus_message_iter_close_container(&patterns, &pattern);
    }
    dbus_message_iter_close_container(&one, &patterns);
    dbus_message_iter_close_container(&list, &one);
  }
  dbus_message_iter_close_container(&variant, &list);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&dict, &entry);
}

// "current_folder": the folder's bytes with a terminating NUL (ay).
void dict_folder(DBusMessageIter& dict, const fs::path& folder) {
  const char* key = "current_folder";
  const std::string& bytes = folder.native();
  DBusMessageIter entry, variant, array;
  dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array);
  const char* data = bytes.c_str();  // with its NUL
  dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size() + 1));
  dbus_message_iter_close_container(&variant, &array);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&dict, &entry);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "file://" URI's path with its escapes decoded; none for other schemes
// or a broken escape.
std::optional<fs::path> file_uri_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  // An authority other than none or "localhost" names another machine.
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      out.push_back(uri[i]);
      continue;
    }
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = hex_digit(uri[i + 1]), lo = hex_digit(uri[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char byte = static_cast<char>(hi * 16 + lo);
    if (byte == '\0') return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return fs::path(out);
}

// The "uris" of a Response's results (a{sv}).
zem::Result<FileChoice> response_uris(DBusMessageIter& results) {
  FileChoice chosen;
  if (dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY)
    return zem::fail("the file chooser's answer is malformed");
  DBusMessageIter dict;
  dbus_message_iter_recurse(&results, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, list;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (std::strcmp(key, "uris") != 0) continue;
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&list, &uri);
      auto path = file_uri_path(uri);
      if (!path) return zem::fail("the file chooser gave {}, which is not a local file", uri);
      chosen.push_back(std::move(*path));
    }
  }
  return chosen;
}

std::string request_token() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("zem{}_{}", static_cast<long>(::getpid()), counter.fetch_add(1));
}

// The request object the portal will answer on, as the portal names it
// from our unique bus name and the token.
std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

std::string response_rule(std::string_view path) {
  return fmt::format("type='signal',interface='{}',member='Response',path='{}'", kRequest, path);
}

}  // namespace

std::vector<FileFilter> import_file_filters() {
  const FileFilter sounds{"Sounds", import_extensions(ImportKind::Sound)};
  const FileFilter images{"Images", import_extensions(ImportKind::Sprite)};
  const FileFilter videos{"Videos", import_extensions(ImportKind::Video)};
  const FileFilter data{"Data and Markdown", import_extensions(ImportKind::Data)};
  const FileFilter models{"3D models", import_extensions(ImportKind::Model)};
  FileFilter documents{"Scripts, scenes and diagrams", {}};
  for (const ImportKind kind : {ImportKind::Script, ImportKind::Scene, ImportKind::Diagram}) {
    const std::vector<std::string> extensions = import_extensions(kind);
    documents.extensions.insert(documents.extensions.end(), extensions.begin(), extensions.end());
  }
  const FileFilter interfaces{"", import_extensions(ImportKind::Interface)};
  FileFilter everything{"Everything Zem can use", {}};
  for (const FileFilter* f :
       std::initializer_list<const FileFilter*>{&documents, &interfaces, &images, &videos, &data, &sounds, &models})
    everything.extensions.insert(everything.extensions.end(), f->extensions.begin(), f->extensions.end());
  return {everything, sounds, images, videos, data, models, documents};
}

std::optional<zem::Result<FileChoice>> portal_file_dialog(const FileDialogRequest& request) {
  BusError error;
  // A private connection: the match rule and the wait are ours alone.
  Connection bus(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
  if (!bus) {
    zem::log::target("zem_editor")->info("no session bus for the file chooser portal: {}", error.text());
    return std::nullopt;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), false);
  const char* unique = dbus_bus_get_unique_name(bus.get());
  const std::string token = request_token();
  std::string handle = request_path(unique ? unique : "", token);
  // Subscribed before the call, so an answer that comes at once is not lost.
  dbus_bus_add_match(bus.get(), response_rule(handle).c_str(), error.get());
  if (error.set()) return zem::Result<FileChoice>(zem::fail("watching the file chooser: {}", error.text()));

  Message call(dbus_message_new_method_call(kPortalService, kPortalPath, kFileChooser, "OpenFile"));
  if (!call) return zem::Result<FileChoice>(zem::fail("out of memory"));
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(call.get(), &args);
  const char* parent = "";
  const char* title = request.title.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dict_basic(dict, "handle_token", DBUS_TYPE_STRING, "s", token.c_str());
  dict_basic(dict, "modal", DBUS_TYPE_BOOLEAN, "b", static_cast<dbus_bool_t>(TRUE));
  dict_basic(dict, "multiple", DBUS_TYPE_BOOLEAN, "b", static_cast<dbus_bool_t>(request.multiple));
  dict_basic(dict, "directory", DBUS_TYPE_BOOLEAN, "b", static_cast<dbus_bool_t>(request.directory));
  if (!request.filters.empty()) dict_filters(dict, request.filters);
  if (request.start_folder) dict_folder(dict, *request.start_folder);
  dbus_message_iter_close_container(&args, &dict);

  Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(), DBUS_TIMEOUT_INFINITE, error.get()));
  if (!reply) {
    if (portal_missing(error.name())) {
      zem::log::target("zem_editor")->info("no file chooser portal: {}", error.text());
      return std::nullopt;
    }
    return zem::Result<FileChoice>(zem::fail("asking the file chooser portal: {}", error.text()));
  }
  const char* answered = nullptr;
  if (dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_OBJECT_PATH, &answered, DBUS_TYPE_INVALID) &&
      answered != handle) {
    // Older portals name the request themselves.
    dbus_bus_remove_match(bus.get(), response_rule(handle).c_str(), nullptr);
    handle = answered;
    dbus_bus_add_match(bus.get(), response_rule(handle).c_str(), nullptr);
  }

  while (dbus_connection_read_write(bus.get(), -1)) {
    for (;;) {
      Message message(dbus_connection_pop_message(bus.get()));
      if (!message) break;
      if (!dbus_message_is_signal(message.get(), kRequest, "Response")) continue;
      const char* path = dbus_message_get_path(message.get());
      if (!path || handle != path) continue;
      DBusMessageIter it;
      if (!dbus_message_iter_init(message.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
        return zem::Result<FileChoice>(zem::fail("the file chooser's answer is malformed"));
      dbus_uint32_t response = 0;
      dbus_message_iter_get_basic(&it, &response);
      if (response == 1) return zem::Result<FileChoice>(FileChoice{});
      if (response != 0) return zem::Result<FileChoice>(zem::fail("the file chooser closed without an answer"));
      dbus_message_iter_next(&it);
      return response_uris(it);
    }
  }
  return zem::Result<FileChoice>(zem::fail("the session bus closed while the file chooser was open"));
}

std::optional<zem::Result<FileChoice>> zenity_file_dialog(const FileDialogRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + request.title};
  if (request.directory) args.emplace_back("--directory");
  // One path a line: "|", zenity's own separator, may stand in a name.
  if (request.multiple) args.insert(args.end(), {"--multiple", "--separator=\n"});
  if (request.start_folder) args.push_back("--filename=" + (*request.start_folder / "").string());
  for (const FileFilter& filter : request.filters) {
    std::string text = filter.name + " |";
    for (const std::string& ext : filter.extensions) text += " *." + ext;
    args.push_back("--file-filter=" + text);
  }
  auto run = run_captured(args, kDialogTimeLimit);
  if (!run) {
    zem::log::target("zem_editor")->info("zenity not started: {}", run.error().message());
    return std::nullopt;
  }
  // 1: cancelled or closed.
  if (run->exit_status == 1) return zem::Result<FileChoice>(FileChoice{});
  if (run->exit_status != 0)
    return zem::Result<FileChoice>(zem::fail("zenity ended with status {}: {}", run->exit_status, run->err));
  FileChoice chosen;
  std::string_view out = run->out;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    if (!line.empty()) chosen.emplace_back(std::string(line));
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return zem::Result<FileChoice>(std::move(chosen));
}

zem::Result<FileChoice> desktop_file_dialog(const FileDialogRequest& request) {
  if (auto answered = portal_file_dialog(request)) return std::move(*answered);
  if (auto answered = zenity_file_dialog(request)) return std::move(*answered);
  return zem::fail(
      "no file chooser: the XDG desktop portal's FileChooser is not on the session bus and zenity could not be "
      "started");
}

}  // namespace zem_editor
