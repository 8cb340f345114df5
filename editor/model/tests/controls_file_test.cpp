/*
 * Exercises saving and loading of the editor's controls as TOML, from exact output bytes to
 * damaged input and failing disk operations. Controls values are built in memory, turned into text
 * with controls_to_toml or controls_save, and brought back with controls_from_toml or
 * controls_load. The expected text is spelled out by hand, so a writer and reader that share the
 * same mistake still fail. Tests that touch the settings folder point XDG_CONFIG_HOME at a
 * temporary folder first, because controls_save and controls_load take no path and find the folder
 * through the environment.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zem_base/fs.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/controls.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Takes command before shift, while Binding is filled in the order key, shift, alt, command, ctrl.
// So file_bind("Z", true) sets command, not shift; alt and ctrl stay false.
Binding file_bind(std::string key, bool command = false, bool shift = false) {
  return Binding{std::move(key), shift, false, command, false};
}

// The gestures table with default values except for invert_scroll. That key is the last one
// written, so its value can simply be appended. A changed default or a reordered key in the writer
// has to be matched here.
std::string gestures_text(bool invert_scroll) {
  return std::string(
             "[gestures]\n"
             "select = \"left\"\n"
             "pan = \"left\"\n"
             "alternate_pan = \"middle\"\n"
             "orbit = \"right\"\n"
             "alternate_orbit = \"shift\"\n"
             "fast_camera = \"shift\"\n"
             "canvas_draw = \"left\"\n"
             "canvas_restart = \"shift\"\n"
             "sculpt = \"left\"\n"
             "reverse_sculpt = \"command\"\n"
             "gizmo = \"left\"\n"
             "snap_gizmo = \"command\"\n"
             "diagram_multiselect = \"shift\"\n"
             "diagram_picker = \"right\"\n"
             "diagram_pan_left = true\n"
             "diagram_pan_middle = true\n"
             "diagram_pan_right = true\n"
             "close_script_tab = \"middle\"\n"
             "scroll_zoom = true\n"
             "invert_scroll = ") +
         (invert_scroll ? "true\n" : "false\n");
}

// Swapped redo bindings, delete without its second binding, inverted scroll.
Controls worked_example() {
  // Starts from the defaults, which hold no binding entries; the map records only actions that
  // differ from their default. Any action not set here, such as Save, still has its built-in
  // binding.
  Controls c;
  c.bindings[Shortcut::Redo] = Bindings{file_bind("Y", true), file_bind("Z", true, true)};
  c.bindings[Shortcut::Delete] = Bindings{file_bind("Delete"), std::nullopt};
  c.gestures.invert_scroll = true;
  return c;
}

// The delete action has no alternate, and an empty slot beside a filled one gets no table at all,
// so nothing stands between delete.primary and the gestures.
const std::string kWorkedExampleText =
    "[bindings.redo.primary]\n"
    "key = \"Y\"\n"
    "shift = false\n"
    "alt = false\n"
    "command = true\n"
    "ctrl = false\n"
    "\n"
    "[bindings.redo.alternate]\n"
    "key = \"Z\"\n"
    "shift = true\n"
    "alt = false\n"
    "command = true\n"
    "ctrl = false\n"
    "\n"
    "[bindings.delete.primary]\n"
    "key = \"Delete\"\n"
    "shift = false\n"
    "alt = false\n"
    "command = false\n"
    "ctrl = false\n"
    "\n" +
    gestures_text(true);

// Reads bytes without newline translation, so comparisons are exact. A file that cannot be opened
// gives an empty string, just as an empty file does.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists the names in dir that begin with .tmp, without going into subfolders. A missing folder
// gives an empty list, since directory_iterator would throw on it.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp")) out.push_back(name);
  }
  return out;
}

// A settings folder of its own for each test.
struct SettingsHome {
  // tmp has to be declared before xdg: members are initialised in order, and xdg reads tmp.path().
  // They are destroyed in reverse, so the variable stops pointing at the folder before the folder
  // goes away.
  zem::testing::TempDir tmp{"zem-controls"};
  zem::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().string()};
  fs::path dir() const { return tmp.path() / "zem"; }
  fs::path file() const { return dir() / "controls.toml"; }
};

TEST(ControlsFile, TheWorkedExampleIsWrittenByteForByteAndReadsBack) {
  SettingsHome home;
  ASSERT_TRUE(controls_save(worked_example()));
  EXPECT_EQ(read_file(home.file()), kWorkedExampleText);
  const Controls back = controls_load();
  EXPECT_EQ(back, worked_example());
  // Redo shows the stored pair, Delete shows one key without a separator, and Save, which has no
  // entry in the file, falls back to its default.
  EXPECT_EQ(shortcut_hint(back, Shortcut::Redo), "Ctrl+Y / Ctrl+Shift+Z");
  EXPECT_EQ(shortcut_hint(back, Shortcut::Delete), "Delete");
  EXPECT_EQ(shortcut_hint(back, Shortcut::Save), "Ctrl+S");
}

// An action has three distinct states: no entry means the default, an entry with both slots empty
// means unbound, and an entry with one slot means just that key. The bare [bindings.save] header
// keeps the second apart from the first; without it Save would read back as Ctrl+S.
TEST(ControlsFile, EmptyMapsAndEmptyEntriesHaveTheirOwnHeaders) {
  EXPECT_EQ(controls_to_toml(Controls{}), "[bindings]\n\n" + gestures_text(false));
  Controls unbound;
  unbound.bindings[Shortcut::Save] = Bindings{};
  unbound.bindings[Shortcut::Play] = Bindings{std::nullopt, file_bind("F6")};
  const std::string text = controls_to_toml(unbound);
  EXPECT_EQ(text,
            "[bindings.save]\n"
            "\n"
            "[bindings.play.alternate]\n"
            "key = \"F6\"\nshift = false\nalt = false\ncommand = false\nctrl = false\n"
            "\n" +
                gestures_text(false));
  auto back = controls_from_toml(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, unbound);
  EXPECT_EQ(shortcut_hint(*back, Shortcut::Save), "Unbound");
}

// Every file the writer makes is TOML that another reader reads to the same
// values: Python's tomllib turns it into one line per binding and gesture.
TEST(ControlsFile, AnotherTomlReaderReadsTheSameValues) {
  // Covers what the worked example leaves out: named punctuation keys, an entry with no slots, an
  // alternate without a primary, all four modifier flags at once, a modifier of None and a false
  // flag.
  Controls odd;
  odd.bindings[Shortcut::Console] = Bindings{file_bind("Backtick", true), file_bind("Quote")};
  odd.bindings[Shortcut::Rename] = Bindings{};
  odd.bindings[Shortcut::Back] = Bindings{std::nullopt, Binding{"S", true, true, true, true}};
  odd.gestures.fast_camera = GestureModifier::None;
  odd.gestures.orbit = PointerButton::Middle;
  odd.gestures.diagram_pan_middle = false;
  const Controls cases[] = {Controls{}, worked_example(), odd};
  zem::testing::TempDir tmp("zem-controls-py");
  for (const Controls& c : cases) {
    const fs::path file = tmp.path() / "controls.toml";
    ASSERT_TRUE(zem::fs::write_atomic(file, controls_to_toml(c)));
    // tomllib wants the file opened in binary mode. Its dicts keep the order of the document, so
    // the printed lines also check the order in which tables and keys were written.
    const std::string script =
        "import sys, tomllib\n"
        "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
        "for a, e in d['bindings'].items():\n"
        "  print(a, *[(s, *[b[k] for k in ('key','shift','alt','command','ctrl')]) for s, b in e.items()])\n"
        "print(*[(k, v) for k, v in d['gestures'].items()])\n";
    const fs::path py = tmp.path() / "read.py";
    std::ofstream(py) << script;
    FILE* p = ::popen(("python3 " + py.string() + " " + file.string()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    // Lines longer than the buffer arrive in pieces and are joined again in got.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) got += buf;
    // An uncaught Python exception, such as a TOML parse error or a missing key, gives a non-zero
    // status. The test therefore needs a python3 that has tomllib.
    ASSERT_EQ(::pclose(p), 0) << got;

    // Rebuilds what Python prints for tuples. Redo with Y and command as its primary becomes the
    // action name followed by ('primary', 'Y', False, False, True, False), the flags standing for
    // shift, alt, command and ctrl.
    std::string want;
    for (const auto& [action, entry] : c.bindings) {
      want += std::string(shortcut_name(action));
      // An empty slot adds nothing, so an unbound action yields a line with its name alone, as the
      // script prints it for an empty table.
      auto slot = [&](const char* name, const std::optional<Binding>& b) {
        if (!b) return;
        auto py_bool = [](bool v) { return v ? "True" : "False"; };
        want += std::string(" ('") + name + "', '" + b->key + "', " + py_bool(b->shift) + ", " + py_bool(b->alt) +
                ", " + py_bool(b->command) + ", " + py_bool(b->ctrl) + ")";
      };
      slot("primary", entry.primary);
      slot("alternate", entry.alternate);
      want += "\n";
    }
    const Gestures& g = c.gestures;
    auto s = [](std::string_view v) { return "'" + std::string(v) + "'"; };
    auto b = [](bool v) { return std::string(v ? "True" : "False"); };
    auto btn = [&](PointerButton v) { return s(pointer_button_name(v)); };
    auto mod = [&](GestureModifier v) { return s(gesture_modifier_name(v)); };
    // Must list the gestures in the order the writer puts them in the file, because the script
    // prints them in document order. A new gesture needs a row here as well as in gestures_text.
    const std::vector<std::pair<std::string, std::string>> gestures = {
        {"select", btn(g.select)},
        {"pan", btn(g.pan)},
        {"alternate_pan", btn(g.alternate_pan)},
        {"orbit", btn(g.orbit)},
        {"alternate_orbit", mod(g.alternate_orbit)},
        {"fast_camera", mod(g.fast_camera)},
        {"canvas_draw", btn(g.canvas_draw)},
        {"canvas_restart", mod(g.canvas_restart)},
        {"sculpt", btn(g.sculpt)},
        {"reverse_sculpt", mod(g.reverse_sculpt)},
        {"gizmo", btn(g.gizmo)},
        {"snap_gizmo", mod(g.snap_gizmo)},
        {"diagram_multiselect", mod(g.diagram_multiselect)},
        {"diagram_picker", btn(g.diagram_picker)},
        {"diagram_pan_left", b(g.diagram_pan_left)},
        {"diagram_pan_middle", b(g.diagram_pan_middle)},
        {"diagram_pan_right", b(g.diagram_pan_right)},
        {"close_script_tab", btn(g.close_script_tab)},
        {"scroll_zoom", b(g.scroll_zoom)},
        {"invert_scroll", b(g.invert_scroll)},
    };
    // print puts a space between tuples but none before the first, hence the different opening for
    // k = 0.
    for (std::size_t k = 0; k < gestures.size(); ++k)
      want += (k ? " ('" : "('") + gestures[k].first + "', " + gestures[k].second + ")";
    want += "\n";
    EXPECT_EQ(got, want);
  }
}

TEST(ControlsFile, EveryAcceptedFormReads) {
  Controls invert;
  invert.gestures.invert_scroll = true;
  Controls redo_y;
  redo_y.bindings[Shortcut::Redo] = Bindings{file_bind("Y", true), std::nullopt};
  // Copied from redo_y before the orbit change, so it expects both the Y binding and the middle
  // button.
  Controls noted = redo_y;
  noted.gestures.orbit = PointerButton::Middle;
  Controls pan_middle;
  pan_middle.gestures.select = PointerButton::Right;
  pan_middle.gestures.pan = PointerButton::Middle;
  // Arrays are read by position: ["Y", false, false, true] is key, shift, alt, command, and the
  // absent ctrl becomes false. A one-element entry array fills primary and leaves alternate empty;
  // a two-element gestures array sets select and pan and leaves the rest at their defaults.
  // Unknown keys are skipped whatever their value, even an integer too big for 64 bits.
  const struct {
    const char* what;
    std::string text;
    Controls want;
  } cases[] = {
      {"empty", "", Controls{}},
      {"only unknown keys", "version = 3\nnote = \"hi\"\n[extra]\nx = [1, {a = 2}]\n", Controls{}},
      {"only invert_scroll", "[gestures]\ninvert_scroll = true\n", invert},
      {"binding as an array", "[bindings.redo]\nprimary = [\"Y\", false, false, true]\n", redo_y},
      {"entry as an array", "bindings.redo = [[\"Y\", false, false, true]]\n", redo_y},
      {"inline tables", "bindings = { redo = { primary = { key = \"Y\", command = true } } }\n", redo_y},
      {"dotted keys", "bindings.redo.primary.key = \"Y\"\nbindings.redo.primary.command = true\n", redo_y},
      {"unknown keys at every level",
       "version = 2\n[bindings.redo]\nnote = 1\n[bindings.redo.primary]\nkey = \"Y\"\ncommand = true\n"
       "note = \"mine\"\nbig = 1000000000000000000000000\n[gestures]\nflavour = \"x\"\norbit = \"middle\"\n",
       noted},
      {"a one-key table for a button", "[gestures]\nselect = { right = {} }\npan = { middle = [] }\n", pan_middle},
      {"gestures as an array", "gestures = [\"right\", \"middle\"]\n", pan_middle},
      {"TOML 1.1 inline table over lines", "[gestures]\nselect = { right = {\n} }\npan = \"middle\"\n", pan_middle},
  };
  for (const auto& c : cases) {
    auto got = controls_from_toml(c.text);
    ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(ControlsFile, ADamagedFileGivesTheDefaultsAWarningAndIsKeptAtTheNextSave) {
  // Several texts pair the faulty value with a valid invert_scroll = true. The result must still
  // equal the plain defaults, so one bad value discards the whole file rather than just itself. An
  // unknown action is an error, unlike an unknown key elsewhere.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an unknown action", "[bindings.jump.primary]\nkey = \"J\"\n[gestures]\ninvert_scroll = true\n"},
      {"a capitalised button", "[gestures]\nselect = \"Left\"\ninvert_scroll = true\n"},
      {"a flag as a string", "[bindings.save.primary]\nkey = \"S\"\nshift = \"true\"\n"},
      {"a binding without key", "[bindings.save.primary]\ncommand = true\n"},
      {"a binding as a string", "[bindings.save]\nprimary = \"Ctrl+S\"\n"},
      {"a key given twice", "[gestures]\ninvert_scroll = true\ninvert_scroll = false\n"},
      {"a syntax error", "[gestures\n"},
      {"a one-key table with two keys", "[gestures]\nselect = { left = {}, right = {} }\n"},
      {"a non-empty value under the name", "[gestures]\nselect = { left = { x = 1 } }\n"},
      {"an array binding without key", "[bindings.redo]\nprimary = []\n"},
      {"a modifier that is a button", "[gestures]\nfast_camera = \"left\"\n"},
      {"not UTF-8", "[gestures]\n# \xff\xfe\ninvert_scroll = true\n"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so a .bad file from the previous case cannot satisfy the checks
    // below.
    SettingsHome home;
    fs::create_directories(home.dir());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before controls_load reads it.
    std::ofstream(home.file(), std::ios::binary) << c.text;
    {
      // Captures during the load alone; the scope ends before the save, whose log lines would
      // otherwise be counted too.
      zem::testing::LogCapture log("zem_editor::controls");
      EXPECT_EQ(controls_load(), Controls{}) << c.what;
      const auto lines = log.lines();
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_TRUE(lines[0].starts_with("warning|")) << lines[0];
      EXPECT_NE(lines[0].find(home.file().string()), std::string::npos) << lines[0];
    }
    EXPECT_EQ(read_file(home.file()), c.text) << c.what << ": reading changed the file";

    ASSERT_TRUE(controls_save(worked_example())) << c.what;
    // The save sets the damaged bytes aside, not the load: the check above found the file still in
    // place after reading.
    EXPECT_EQ(read_file(home.dir() / "controls.toml.bad"), c.text) << c.what;
    EXPECT_EQ(read_file(home.file()), kWorkedExampleText) << c.what;
    // The new file is sound, so a further save keeps the first .bad.
    ASSERT_TRUE(controls_save(Controls{}));
    // If a sound file were set aside too, this would now hold the worked example instead of the
    // damaged text.
    EXPECT_EQ(read_file(home.dir() / "controls.toml.bad"), c.text) << c.what;
  }
}

TEST(ControlsFile, AMissingFileIsQuietAndNoFolderMeansDefaults) {
  {
    SettingsHome home;
    zem::testing::LogCapture log("zem_editor::controls");
    EXPECT_EQ(controls_load(), Controls{});
    EXPECT_TRUE(log.lines().empty());
  }
  // The block above has ended, so its own setting of the variable is gone. With both variables
  // unset there is no place to derive a settings folder from: loading still gives defaults, but
  // saving has to report an error.
  zem::testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  zem::testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(controls_load(), Controls{});
  auto saved = controls_save(worked_example());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "No editor settings folder is available");
}

TEST(ControlsFile, TheFileIsPrivateAndNoTemporaryIsLeft) {
  SettingsHome home;
  ASSERT_FALSE(fs::exists(home.dir()));
  ASSERT_TRUE(controls_save(worked_example()));  // makes the folder
  struct stat st {};
  ASSERT_EQ(::stat(home.file().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temporaries(home.dir()).empty());

  // A wider file that is replaced becomes private too.
  ASSERT_EQ(::chmod(home.file().c_str(), 0644), 0);
  // The mode of the file being replaced must not carry over to the new one.
  ASSERT_TRUE(controls_save(Controls{}));
  ASSERT_EQ(::stat(home.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ControlsFile, AFailedRenameLeavesNoTemporaryAndNamesTheFault) {
  SettingsHome home;
  // Creates controls.toml itself as a folder with something in it, so renaming a finished
  // temporary file onto that path cannot succeed.
  fs::create_directories(home.file() / "inside");  // a folder where the file goes
  auto saved = controls_save(worked_example());
  ASSERT_FALSE(saved);
  const std::string message = saved.error().to_string();
  EXPECT_TRUE(message.starts_with("failed to persist temporary file: ")) << message;
  // Systems differ in which error they give for renaming a file onto a non-empty folder, so either
  // is accepted.
  EXPECT_TRUE(message == "failed to persist temporary file: " + std::string(std::strerror(EISDIR)) ||
              message == "failed to persist temporary file: " + std::string(std::strerror(ENOTEMPTY)))
      << message;
  EXPECT_TRUE(temporaries(home.dir()).empty());
  EXPECT_TRUE(fs::is_directory(home.file() / "inside"));
}

TEST(ControlsFile, AFileWhereTheFolderShouldBeFailsWithTheSystemError) {
  zem::testing::TempDir tmp("zem-controls-file");
  // A plain file takes the name of the settings folder, so the failure comes from the path itself,
  // before any rename.
  std::ofstream(tmp.path() / "zem") << "not a folder";
  zem::testing::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().string());
  auto saved = controls_save(worked_example());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), std::string(std::strerror(ENOTDIR)));
  EXPECT_EQ(read_file(tmp.path() / "zem"), "not a folder");
  // Loading does not pass the path error on; it gives the defaults.
  EXPECT_EQ(controls_load(), Controls{});
}

}  // namespace
}  // namespace zem_editor
