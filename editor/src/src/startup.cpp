/*
 * Turns the command line into one of several runs: a native host, a printed text, a new publisher
 * key, a headless export or the interactive editor. Two option tables drive the parser, which
 * fills a CommandLine that the entry point then inspects in a fixed order. The tasks that don't
 * open the editor finish here and give an exit code of 0 or 1, with failures going through one
 * reporting function. The host check has to come before logging and parsing, because that mode
 * takes its remaining arguments unparsed.
 */
#include "zem_editor/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_export/export_progress.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/native_host.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/version.hpp"
#include "zem_export_security/export.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/protection.hpp"
#include "zem_export_security/registry.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

// Writes by length, so the view needs no terminating zero, and flushes so the text is out before
// the process goes on.
void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// What an option does with the argument after it (none when it was last).
using ValueSetter = void (*)(StartupOptions&, std::optional<std::string>);
using FlagSetter = void (*)(StartupOptions&);

// Keeps a missing argument distinct from an empty one: no value gives no path, while an empty
// string gives an empty path that is still present.
std::optional<fs::path> as_path(std::optional<std::string> v) {
  return v ? std::optional<fs::path>(std::move(*v)) : std::nullopt;
}

struct ValueOption {
  std::string_view text;
  ValueSetter set;
};
struct FlagOption {
  std::string_view text;
  FlagSetter set;
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Each setter also has to cope with a missing value: most store an empty optional,
// while --frames falls back to 0, as it does for text that parse_count rejects.
constexpr ValueOption kValueOptions[] = {
    {"--screenshot", [](StartupOptions& o, std::optional<std::string> v) { o.screenshot = as_path(std::move(v)); }},
    {"--select", [](StartupOptions& o, std::optional<std::string> v) { o.select = std::move(v); }},
    {"--script", [](StartupOptions& o, std::optional<std::string> v) { o.script = as_path(std::move(v)); }},
    {"--rig", [](StartupOptions& o, std::optional<std::string> v) { o.rig = std::move(v); }},
    {"--rename", [](StartupOptions& o, std::optional<std::string> v) { o.rename = as_path(std::move(v)); }},
    {"--orvo-ask", [](StartupOptions& o, std::optional<std::string> v) { o.orvo_ask = std::move(v); }},
    {"--orvo-mode", [](StartupOptions& o, std::optional<std::string> v) { o.orvo_mode = std::move(v); }},
    {"--export", [](StartupOptions& o, std::optional<std::string> v) { o.export_folder = as_path(std::move(v)); }},
    {"--platform", [](StartupOptions& o, std::optional<std::string> v) { o.platform = std::move(v); }},
    {"--protect", [](StartupOptions& o, std::optional<std::string> v) { o.protect = std::move(v); }},
    {"--key", [](StartupOptions& o, std::optional<std::string> v) { o.key = as_path(std::move(v)); }},
    {"--new-key", [](StartupOptions& o, std::optional<std::string> v) { o.new_key = as_path(std::move(v)); }},
    {"--frames", [](StartupOptions& o,
                    std::optional<std::string> v) { o.frames = v ? zem::text::parse_count(*v).value_or(0) : 0; }},
};

// Options that consume no further argument. --dark and --light write the same field, so the later
// one on the command line wins.
constexpr FlagOption kFlagOptions[] = {
    {"--play", [](StartupOptions& o) { o.play = true; }},
    {"--canvas", [](StartupOptions& o) { o.canvas = true; }},
    {"--diagram", [](StartupOptions& o) { o.diagram = true; }},
    {"--orvo", [](StartupOptions& o) { o.orvo = true; }},
    {"--settings", [](StartupOptions& o) { o.settings = true; }},
    {"--new-script", [](StartupOptions& o) { o.new_script_dialog = true; }},
    {"--terrain", [](StartupOptions& o) { o.terrain = true; }},
    {"--wizard", [](StartupOptions& o) { o.wizard = true; }},
    {"--dark", [](StartupOptions& o) { o.theme = ThemeChoice::Dark; }},
    {"--light", [](StartupOptions& o) { o.theme = ThemeChoice::Light; }},
};

}  // namespace

// Reads the arguments from left to right and never fails. Help and version return at once,
// discarding whatever was parsed before them. With "--select Cube --play demo", select becomes
// "Cube", play becomes true and "demo" becomes the project folder.
std::variant<CommandLine, PrintAndExit> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return PrintAndExit{fmt::format("zem-editor {}\nusage: zem-editor [project-folder]\n", kEditorVersion)};
    }
    if (arg == "-V" || arg == "--version") return PrintAndExit{fmt::format("zem-editor {}\n", kEditorVersion)};
    bool matched = false;
    for (const auto& option : kValueOptions) {
      if (arg != option.text) continue;
      std::optional<std::string> value;
      // Takes the next argument whatever it looks like, so "--select --play" selects "--play" and
      // does not start play. Advancing i here keeps the outer loop from reading the value again as
      // an option; arg still refers to the option itself.
      if (i + 1 < args.size()) value = args[++i];
      option.set(line.options, std::move(value));
      matched = true;
      break;
    }
    for (const auto& option : kFlagOptions) {
      // The matched test skips this table once a value option has been handled.
      if (matched || arg != option.text) continue;
      option.set(line.options);
      matched = true;
    }
    // Anything in neither table counts as the project folder, including an unknown option; with
    // several such arguments the last one stays.
    if (!matched) line.project_folder = fs::path(arg);
  }
  return line;
}

// An explicit option wins and the stored setting is then not read at all.
ThemeChoice resolve_theme(const std::optional<fs::path>& settings_folder, std::optional<ThemeChoice> option) {
  if (option) return *option;
  return load_theme_choice(settings_folder) ? ThemeChoice::Light : ThemeChoice::Dark;
}

// Reports twice, to stderr and to the log, so the message reaches the terminal whatever the log
// filter lets through.
void report_failure(const zem::Error& error) {
  const std::string text = error.to_string();
  const std::string line = fmt::format("zem-editor: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  zem::log::target("zem_editor")->error("{}", text);
}

namespace {

// The logger: ZEM_LOG when set, else info with the shader translator and
// the GUI renderer lowered to warnings; ZEM_LOG_STYLE chooses colour.
void init_logging() {
  // getenv returns null for an unset variable, which picks the default; a variable set to an empty
  // string is still passed on as the filter or style.
  const char* filter = std::getenv("ZEM_LOG");
  const char* style = std::getenv("ZEM_LOG_STYLE");
  zem::log::init(filter ? std::string_view(filter) : std::string_view("info,zem_wgsl=warn,zem_gui::vulkan=warn"),
                 style ? std::string_view(style) : std::string_view("auto"));
}

// Returns the process exit code. The success line is printed only after the file has been written,
// and shows the path and a fingerprint of the public half, not the private key.
int new_key_task(const fs::path& path) {
  auto key = sec::generate_publisher_key();
  if (!key) {
    report_failure(key.error());
    return 1;
  }
  if (auto written = sec::create_publisher_key_file(*key, path); !written) {
    report_failure(written.error());
    return 1;
  }
  print_out(
      fmt::format("Created publisher key {} ({})\n", path.string(), sec::publisher_fingerprint(key->public_key())));
  // The key is wiped when it goes out of scope here.
  return 0;
}

// A headless export: the checks that need no project, then the project
// opened in an editor state of its own and exported.
zem::Result<void> export_task(const CommandLine& line) {
  // The caller must have checked export_folder, which is dereferenced below without a test. The
  // key file is optional and is handed on as given.
  const StartupOptions& options = line.options;
  if (!line.project_folder) return zem::fail("pass the project folder to export");
  const std::string platform = options.platform.value_or("linux");
  // registry_card reads "macos" as "mac" and "html5" as "web", and never
  // counts a Hook whose manifest failed to load.
  std::optional<sec::ExportCard> card = sec::registry_card(platform);
  if (!card) return zem::fail("unknown platform `{}`", platform);
  sec::ProtectionMode protection = sec::ProtectionMode::Standard;
  if (options.protect) {
    auto mode = sec::parse_protection_mode(*options.protect);
    if (!mode) return zem::fail("unknown protection `{}` (use standard, signed or encrypted)", *options.protect);
    protection = *mode;
  }
  // Asked before the project is opened, so a platform and protection that don't go together fail
  // early. A value here is the reason for refusing; an empty result means go ahead.
  if (auto refusal = sec::protection_refusal(*card, protection)) return zem::fail("{}", *refusal);

  EditorState state = new_editor_state();
  if (auto opened = open_project(state, *line.project_folder); !opened) return zem::fail(std::move(opened.error()));
  // The request comes back with player and target filled in; protection and key file are added
  // afterwards and must be set before the export starts.
  auto request = find_player_for_export(state, *card, *options.export_folder);
  if (!request) return zem::fail(std::move(request.error()));
  request->protection = protection;
  request->key_file = options.key;
  if (std::holds_alternative<sec::PlatformState::BuildsPlayer>(request->player.value)) {
    const std::string line_text =
        fmt::format("The {} player doesn't match this editor; rebuilding it first…\n", request->target.name);
    // Goes to stderr, so stdout carries only the final result line.
    std::fwrite(line_text.data(), 1, line_text.size(), stderr);
    std::fflush(stderr);
  }
  // On this thread: the task ends when the export does.
  auto exported = sec::export_game(*request);
  if (!exported) return zem::fail(std::move(exported.error()));
  print_out(fmt::format("Exported to {}\n", exported->string()));
  return {};
}

}  // namespace

int editor_main(const FeatureRegistry& registry, std::span<const std::string> args) {
  // The host of a native Circuit editor sets up nothing of the editor's own.
  if (!args.empty() && args[0] == "--native-circuit-host") return native_circuit_host(args.subspan(1));
  init_logging();
  auto parsed = parse_command_line(args);
  if (auto* print = std::get_if<PrintAndExit>(&parsed)) {
    print_out(print->text);
    return 0;
  }
  // Refers into parsed, which has to outlive every use of line. The get cannot throw, since the
  // only other alternative returned above.
  CommandLine& line = std::get<CommandLine>(parsed);
  // Comes before the export test, so when both options are given only the key is made. Either
  // option without a value leaves its field empty, and its task is not chosen.
  if (line.options.new_key) return new_key_task(*line.options.new_key);
  if (line.options.export_folder) {
    if (auto done = export_task(line); !done) {
      report_failure(done.error());
      return 1;
    }
    return 0;
  }
  // Moving out of line is fine here, as nothing reads it afterwards.
  return start_editor(registry, std::move(line.options), std::move(line.project_folder));
}

}  // namespace zem_editor
