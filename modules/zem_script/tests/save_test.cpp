// Game saves: the Save module's statements, the file as Python's json
// module writes it, naming, the JSON reader's acceptance of representative
// parsing cases, failed writes, unreadable files and two writers of one file.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_script/save.hpp"

namespace zem_script::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace save = zem_script::save;

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the first call for a name records its value. A later call leaves the record alone, so
    // the destructor brings back what was there before the test, not a value the test set itself.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The value is copied into a string at once, because the pointer from getenv may not survive
      // the setenv below. An absent variable is recorded as nullopt.
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A nullopt record means the variable did not exist before, so it is removed again rather than
  // left behind as an empty one.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, the same as an empty file does.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own temporary save path through ZEM_SAVE_FILE. The constructor only names
// the path: the `saves` folder appears with the first successful write, so a test that puts a file
// there by hand must create the folder first.
class SaveFixture : public ScriptFixture {
protected:
  SaveFixture() {
    file = folder.path() / "saves" / "game.json";
    env.set("ZEM_SAVE_FILE", file.string());
    actor = spawn("actor", "");
  }
  std::string run(const std::string& body) { return run_as(actor, body); }
  // A fresh application object over the same project, as after a restart.
  std::string run_after_restart(const std::string& body) {
    // The world and the actor stay as they are; only the loaded save data goes. The next Save
    // statement has to load again, so what it finds came from the file and not from memory.
    app.world.remove_resource<save::SaveData>();
    return run(body);
  }

  zem::testing::TempDir folder;
  fs::path file;
  EnvGuard env;
  Entity actor;
};

// All rows share one save, so their order matters: later rows and the file checks after the loop
// see what earlier rows stored.
TEST_F(SaveFixture, StatementsGiveTheirResultOrTheirExactError) {
  struct Row {
    std::string body, expected;
  };
  // An object whose sole key is `$vector` comes back as a VECTOR, with 0.0 for an element that
  // isn't a number, while a second key keeps it an OBJECT. The key list near the end sorts
  // capitals first and lacks `nan`, `deep`, `fn` and `self`, because a refused Set stores nothing.
  const std::vector<Row> rows = {
      {"GIVE [Save.Get(\"score\"), Save.Get(\"score\", 7), Save.Has(\"score\"), Save.Keys()]", "[NULL, 7, FALSE, []]"},
      {"Save.Set(\"score\", 3)\nGIVE [Save.Get(\"score\"), TYPEOF(Save.Get(\"score\"))]", R"([3, "INTEGER"])"},
      {"Save.Set(\"f\", 2.0)\nGIVE [Save.Get(\"f\"), TYPEOF(Save.Get(\"f\"))]", R"([2.0, "FLOAT"])"},
      {"Save.Set(\"v\", VECTOR(1, 2, 3))\nGIVE Save.Get(\"v\")", "(1.0, 2.0, 3.0)"},
      {"Save.Set(\"o\", {\"$vector\": [1, 2.5, \"x\"]})\nGIVE Save.Get(\"o\")", "(1.0, 2.5, 0.0)"},
      {"Save.Set(\"p\", {\"$vector\": [1, 2, 3], \"w\": 1})\nGIVE TYPEOF(Save.Get(\"p\"))", "OBJECT"},
      {"Save.Set(\"l\", [NULL, TRUE, \"t\", [], {}])\nGIVE Save.Get(\"l\")", R"([NULL, TRUE, "t", [], {}])"},
      {"GIVE Save.Set(\"nan\", FLOAT(\"nan\"))", "error: Save.Set: can't save NaN or infinity"},
      {"GIVE Save.Set(\"deep\", [1, [FLOAT(\"inf\")]])", "error: Save.Set: can't save NaN or infinity"},
      {"GIVE Save.Set(\"fn\", Save)",
       "error: Save.Set: a MODULE can't be saved; save numbers, text, vectors, lists or objects"},
      {"ANY l: [1]\nl.Add(l)\nGIVE Save.Set(\"self\", l)",
       "error: Save.Set: a list or object that holds itself can't be saved"},
      {"GIVE Save.Set(\"k\")", R"(error: Save.Set: Set("key", value))"},
      {"GIVE Save.Get(1)", R"(error: Save.Get: Get("key", ...))"},
      {"GIVE Save.Delete()", R"(error: Save.Delete: Delete("key", ...))"},
      {"GIVE Save.Fetch(\"a\")", "error: Save.Fetch: unknown member `Fetch`"},
      {"Save.Set(\"a\", 1)\nSave.Set(\"ab\", 1)\nSave.Set(\"B\", 1)\nGIVE Save.Keys()",
       R"(["B", "a", "ab", "f", "l", "o", "p", "score", "v"])"},
      {"Save.Delete(\"missing\")\nSave.Delete(\"ab\")\nGIVE Save.Has(\"ab\")", "FALSE"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.body), row.expected) << row.body;
  // A vector is stored as the one-key `$vector` object with its components as floats, which is how
  // its type survives a reload.
  EXPECT_THAT(file_text(file),
              HasSubstr("\"v\": {\n    \"$vector\": [\n      1.0,\n      2.0,\n      3.0\n    ]\n  }"));
  // The integer is written without a decimal point. That is what keeps 3 an INTEGER and 2.0 a
  // FLOAT when the file is read again.
  EXPECT_THAT(file_text(file), HasSubstr("\"score\": 3,\n"));
  EXPECT_EQ(run_after_restart("GIVE [Save.Get(\"score\"), Save.Get(\"f\"), Save.Get(\"v\")]"),
            "[3, 2.0, (1.0, 2.0, 3.0)]");
  EXPECT_EQ(run("Save.Clear()\nGIVE Save.Keys()"), "[]");
  EXPECT_EQ(file_text(file), "{}");
  // Nothing else is left beside the file but the writers' lock.
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted before they are compared. The exact
  // list also shows that no temporary file stays behind.
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("game.json", "game.json.lock"));
}

TEST_F(SaveFixture, FileIsWhatPythonsJsonModuleWrites) {
  // The floats sit on both sides of the points where Python changes notation: 0.0001 stays plain
  // but 1e-05 does not, and 1e16 gains a plus sign. The big integer is the largest signed 64-bit
  // value, and the nested keys z, a, m are given out of order to test sorting inside objects.
  const std::string values =
      "Save.Set(\"int\", -42)\nSave.Set(\"big\", 9223372036854775807)\nSave.Set(\"floats\", [0.1, -0.0, 1e-05, "
      "0.0001, 1e16, 123456789.125, 1.5e300, 2.5e-300, 100.0])\nSave.Set(\"text\", \"qu\\\"ote \\\\ tab\\t é 😀\")\n"
      "Save.Set(\"é\", {\"z\": [], \"a\": {}, \"m\": [[1], {\"k\": NULL}]})\nSave.Set(\"B\", TRUE)\n"
      "Save.Set(\"v\", VECTOR(1.5, -2, 0.25))\nGIVE 0";
  ASSERT_EQ(run(values), "0");
  const std::string ours = file_text(file);
  // Python loads our file and dumps it again. It uses write rather than print, which would add a
  // final newline and spoil the byte comparison.
  const std::string script =
      "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False))\n";
  const fs::path py = folder.path() / "dump.py";
  // The temporary stream closes at the end of this statement, so the script is completely on disk
  // before Python starts.
  std::ofstream(py) << script;
  const std::string command = fmt::format("{} {} {} > {}", ZEM_SYSTEM_PYTHON3, py.string(), file.string(),
                                          (folder.path() / "python.json").string());
  // An assertion, because without Python's output the comparison below would mean nothing.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ours, file_text(folder.path() / "python.json"));
  EXPECT_THAT(ours, HasSubstr("1e-05"));
  EXPECT_THAT(ours, HasSubstr("1e+16"));

  // After a restart the file reads back whole, and the next write keeps it.
  EXPECT_EQ(run_after_restart("GIVE [Save.Get(\"int\"), Save.Get(\"big\"), Save.Get(\"v\"), Save.Get(\"é\")]"),
            R"([-42, 9223372036854775807, (1.5, -2.0, 0.25), {"a": {}, "m": [[1], {"k": NULL}], "z": []}])");
  EXPECT_EQ(run("Save.Set(\"int\", -42)\nGIVE 0"), "0");
  EXPECT_EQ(file_text(file), ours);
}

TEST_F(SaveFixture, HandEditedFilesReadBackAsTheyCan) {
  fs::create_directories(file.parent_path());
  // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, so it is read as a FLOAT. Of
  // the two `v` members the last one wins, giving 5, and the null inside the first does no harm.
  // White space around the object is accepted.
  std::ofstream(file) << " {\"huge\": 18446744073709551615, \"v\": {\"$vector\": [1, null, 2]}, \"v\": 5}\n\t";
  EXPECT_EQ(run("GIVE [TYPEOF(Save.Get(\"huge\")), Save.Get(\"v\")]"), R"(["FLOAT", 5])");
}

TEST_F(SaveFixture, NestingIsRefusedPastWhatTheReaderAccepts) {
  // Wraps the number 1 in `depth` lists, so nested(2) is [[1]].
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "[";
      close += "]";
    }
    return open + "1" + close;
  };
  // The value lies inside the file's own top-level object, so 126 lists make 127 levels in the
  // file. One more list is refused before it is stored.
  EXPECT_EQ(run("GIVE Save.Set(\"deep\", " + nested(126) + ")"), "NULL");
  EXPECT_EQ(run("GIVE Save.Set(\"deeper\", " + nested(127) + ")"),
            "error: Save.Set: can't save lists or objects nested more than 126 levels deep");
  // Loads the deepest permitted value from disk. If Set allowed more than the reader accepts, a
  // save could be written that never loads again.
  EXPECT_EQ(run_after_restart("GIVE Save.Has(\"deep\")"), "TRUE");
}

TEST_F(SaveFixture, UnreadableSaveIsMovedAsideNotLost) {
  // One case each for a top-level value that isn't an object, text after the object, a byte that
  // isn't valid UTF-8, and a file cut off in the middle.
  const std::vector<std::string> broken = {"[1, 2]", "{\"a\": 1} x", std::string("{\"a\": \"\xff\"}"), "{\"a\": "};
  for (const std::string& bytes : broken) {
    // Starting each case with a new folder keeps the count of moved files below at exactly one.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    // An unreadable file acts as an empty save, not as an error for the script.
    EXPECT_EQ(run_after_restart("GIVE Save.Keys()"), "[]");
    EXPECT_EQ(file_text(file), bytes);  // reading never touches the file
    // The first write is what moves the bad file aside. The new file then holds just the key set
    // here.
    EXPECT_EQ(run("GIVE Save.Set(\"k\", 1)"), "NULL");
    EXPECT_EQ(file_text(file), "{\n  \"k\": 1\n}");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().starts_with("game.json.unreadable-")) aside.push_back(e.path());
    // The name is matched by its prefix only. An assertion is needed because the next line indexes
    // the vector.
    ASSERT_EQ(aside.size(), 1u) << bytes;
    EXPECT_EQ(file_text(aside[0]), bytes);
    EXPECT_THAT(take_lines("x").back(), HasSubstr("didn't read; it was kept as"));
  }
}

TEST_F(SaveFixture, FailedWritesKeepTheChange) {
  // A file where the save folder should be: no folder can be made there.
  std::ofstream(folder.path() / "blocked") << "";
  // The path now runs through a regular file, so creating its parent folder fails with "Not a
  // directory" for every user, even a superuser.
  env.set("ZEM_SAVE_FILE", (folder.path() / "blocked" / "game.json").string());
  EXPECT_EQ(run("GIVE Save.Set(\"a\", 1)"), "error: Save.Set: can't save: Not a directory");
  // The failed write is reported, yet the value stays in memory and the script can go on using it.
  EXPECT_EQ(run("GIVE Save.Get(\"a\")"), "1");

  // A read-only folder; a superuser writes anywhere, so the write is tried
  // by an ordinary user in a child process.
  const fs::path ro = folder.path() / "ro";
  fs::create_directories(ro);
  // The child may switch to another user, who needs search permission on the temporary folder to
  // reach `ro` at all.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  env.set("ZEM_SAVE_FILE", (ro / "game.json").string());
  // Drops the `a` kept from the first half, so that the child's Get can only find what its own Set
  // stored.
  app.world.remove_resource<save::SaveData>();
  // Test failures recorded in the child never reach the parent, so the child sends its results
  // back as text through a pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group must change first: once the user id is given up, the process may no longer change
    // its group. Every way out of the child uses _exit, which skips destructors; otherwise the
    // child would remove the temporary folder while the parent still uses it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out = run("ANY r: Save.Set(\"a\", 1)\nGIVE r");
    // Separates the two results, so that one comparison in the parent covers both the error and
    // the value kept in memory.
    out += '|';
    out += run("GIVE Save.Get(\"a\")");
    if (::write(pipe_fds[1], out.data(), out.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[512];
  // Reads until end of file, which comes only once every write end is closed, the parent's own
  // copy included. Reading before waitpid also means the child can't get stuck on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 3 means the change of user failed and 4 that the pipe write failed. The number
  // printed is the raw wait status, not the exit code.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "error: Save.Set: can't save: Permission denied|1");
  EXPECT_FALSE(fs::exists(ro / "game.json"));
  ::chmod(ro.c_str(), 0755);
}

TEST_F(SaveFixture, AnotherWritersChangesAreMergedNotOverwritten) {
  // Puts both keys in memory and in the file, so the memory is out of date once the file is
  // rewritten below.
  ASSERT_EQ(run("Save.Set(\"mine\", 1)\nSave.Set(\"gone\", 1)\nGIVE 0"), "0");
  // Another process rewrites the file meanwhile.
  std::ofstream(file, std::ios::trunc) << "{\"gone\": 1, \"mine\": 1, \"theirs\": 2}";
  // Only the changes made here are applied to the file's present content: `gone` is removed,
  // `mine` becomes 3, and `theirs` is taken over into both memory and file.
  ASSERT_EQ(run("Save.Delete(\"gone\")\nSave.Set(\"mine\", 3)\nGIVE Save.Keys()"), R"(["mine", "theirs"])");
  EXPECT_EQ(file_text(file), "{\n  \"mine\": 3,\n  \"theirs\": 2\n}");
}

TEST_F(SaveFixture, ConcurrentWritersKeepEachOthersChanges) {
  // Makes the file exist before the fork and adds one key to the final count.
  ASSERT_EQ(run("GIVE Save.Set(\"start\", 0)"), "NULL");
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child inherits a copy of the parent's loaded save. Dropping it makes each writer load
      // the file for itself.
      app.world.remove_resource<save::SaveData>();
      // The writer's number is part of each key, as in w0_ and w1_, so the two children never set
      // the same key and a lost update shows up as a missing one.
      std::string body = fmt::format("GRAB i IN 40 [\n  Save.Set(\"w{}_\" + STRING(i), i)\n]\nGIVE 0", writer);
      std::string result = run(body);
      // Printed directly, since the parent learns nothing but the exit code.
      if (result != "0") std::fprintf(stderr, "%s\n", result.c_str());
      ::_exit(result == "0" ? 0 : 1);
    }
    // Waiting starts only after both children are running, so that their writes can overlap.
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Two writers with 40 keys each, plus `start`, make 81. The parent's memory still knows only
  // `start`, hence the reload.
  EXPECT_EQ(run_after_restart("GIVE LENGTH(Save.Keys())"), "81");
}

TEST_F(SaveFixture, WithoutAPathReadingWorksAndWritingFails) {
  // Takes away each source of a save path: the explicit file first, then the data folder and the
  // home folder used as fallbacks.
  env.set("ZEM_SAVE_FILE", std::nullopt);
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(run("GIVE Save.Get(\"a\", 2)"), "2");
  EXPECT_EQ(run("GIVE Save.Set(\"a\", 1)"), "error: Save.Set: saving isn't available here");
  // As with a failed write, the value remains usable in memory although Set reported an error.
  EXPECT_EQ(run("GIVE Save.Get(\"a\")"), "1");
}

TEST(SaveNaming, FolderNamesBecomeFileNames) {
  // Letters and digits of any script and the hyphen are kept, while each other character or
  // invalid byte becomes one underscore. Dots are replaced too, so "1.0" gives "1_0" and the only
  // dot left is that of the extension. The literal after \xff is split because b would otherwise
  // be read as part of the hex escape.
  const std::vector<std::pair<std::string, std::string>> rows = {{"My Game!", "My_Game_.json"},
                                                                 {"space-race 2", "space-race_2.json"},
                                                                 {"K\u00f6ln 1.0", "K\u00f6ln_1_0.json"},
                                                                 {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e.json"},
                                                                 {"\u0663x", "\u0663x.json"},
                                                                 {"a\xff"
                                                                  "b",
                                                                  "a_b.json"},
                                                                 {"tab\there", "tab_here.json"},
                                                                 {"a.b/c", "a_b_c.json"}};
  for (const auto& [folder, name] : rows) EXPECT_EQ(save::save_file_name(folder), name) << folder;
}

TEST(SaveNaming, PathsFollowTheEnvironmentAndTheProject) {
  zem::testing::TempDir home;
  const fs::path project = home.path() / "My Game!";
  const fs::path exported = home.path() / "game";
  fs::create_directories(project);
  fs::create_directories(exported);
  // The title in this file takes precedence over the folder's name: the save is called
  // Star_Raiders.json, not game.json. The other project has no such file and uses its folder name.
  std::ofstream(exported / "zem.project") << "[project]\ntitle = \"Star Raiders\"\n";
  zem_resource::Resources in_project(project), in_export(exported), at_root(fs::path("/"));
  EnvGuard env;
  env.set("ZEM_SAVE_FILE", std::nullopt);
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", home.path().string());
  EXPECT_EQ(save::save_file_path(&in_project), home.path() / ".local/share/Zem/saves/My_Game_.json");
  EXPECT_EQ(save::save_file_path(&in_export), home.path() / ".local/share/Zem/saves/Star_Raiders.json");
  // The root folder has no name to build a file name from, so there is no path; the same holds
  // without any project.
  EXPECT_EQ(save::save_file_path(&at_root), std::nullopt);
  EXPECT_EQ(save::save_file_path(nullptr), std::nullopt);
  // The data folder takes precedence over HOME, which is still set at this point.
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(save::save_file_path(&in_project), fs::path("/data/Zem/saves/My_Game_.json"));
  env.set("ZEM_SAVE_FILE", "");
  EXPECT_EQ(save::save_file_path(nullptr), fs::path(""));
}

}  // namespace
}  // namespace zem_script::testing

namespace zem_script::testing {
namespace {

// Representative cases of the JSON Parsing Test Suite (y_ must be accepted,
// n_ refused), written out here because the suite's files are not in this
// repository. Each case is read as the value of a save file's member, and
// the cases about the top-level value as the whole file.
TEST(SaveReader, JsonParsingTestSuiteCases) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    // When false, the text is wrapped as the member `v` of an object before it is parsed.
    bool whole = false;  // the text is the whole file
  };
  using namespace std::string_literals;
  // The s suffix on the cases with a null byte keeps the whole text. As a plain literal, "{}\0"
  // would be cut to {} and be accepted. The cases with 50000 and 100000 brackets need a depth
  // limit in the reader, since unbounded recursion could exhaust the stack.
  const std::vector<Case> cases = {
      {"y_array_arraysWithSpaces", "[[]   ]", true},
      {"y_array_empty", "[]", true},
      {"y_array_heterogeneous", "[null, 1, \"1\", {}]", true},
      {"y_array_with_several_null", "[1,null,null,null,2]", true},
      {"y_number_negative_zero", "[-0]", true},
      {"y_number_real_capital_e", "[1E22]", true},
      {"y_number_real_neg_exp", "[1e-2]", true},
      {"y_number_after_space", "[ 4]", true},
      {"y_number_very_big_negative_int", "[-237462374673276894279832749832423479823246327846]", true},
      {"y_object_basic", "{\"asd\":\"sdf\"}", true, true},
      {"y_object_duplicated_key", "{\"a\":\"b\",\"a\":\"c\"}", true, true},
      {"y_object_empty_key", "{\"\":0}", true, true},
      {"y_object_escaped_null_in_key", "{\"foo\\u0000bar\": 42}", true, true},
      {"y_object_long_strings", "{\"x\":[{\"id\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}], \"id\": \"x\"}", true,
       true},
      {"y_string_1_2_3_bytes_UTF-8_sequences", "[\"\\u0060\\u012a\\u12AB\"]", true},
      {"y_string_accepted_surrogate_pair", "[\"\\uD801\\udc37\"]", true},
      {"y_string_comments", "[\"a/*b*/c/*d//e\"]", true},
      {"y_string_escaped_control_character", "[\"\\u0012\"]", true},
      {"y_string_nonCharacterInUTF-8_U+FFFF", "[\"\xef\xbf\xbf\"]", true},
      {"y_string_unicode_escaped_double_quote", "[\"\\u0022\"]", true},
      {"y_string_utf8", "[\"\xe2\x82\xac\xf0\x9d\x84\x9e\"]", true},
      {"y_structure_lonely_true", "true", true},
      {"y_structure_whitespace_array", " [] ", true},
      {"y_structure_trailing_newline", "{\"a\":1}\n", true, true},
      {"n_array_extra_comma", "[\"\",]", false},
      {"n_array_just_minus", "[-]", false},
      {"n_array_unclosed", "[\"\"", false},
      {"n_incomplete_true", "[tru]", false},
      {"n_number_hex_1_digit", "[0x1]", false},
      {"n_number_infinity", "[Infinity]", false},
      {"n_number_NaN", "[NaN]", false},
      {"n_number_leading_zero", "[012]", false},
      {"n_number_plus_1", "[+1]", false},
      {"n_number_with_leading_zero", "[-01]", false},
      {"n_object_missing_colon", "{\"a\" b}", false, true},
      {"n_object_single_quote", "{'a':0}", false, true},
      {"n_object_trailing_comma", "{\"id\":0,}", false, true},
      {"n_object_with_trailing_garbage", "{\"a\": true} \"x\"", false, true},
      {"n_object_unquoted_key", "{a: \"b\"}", false, true},
      {"n_string_escaped_emoji", "[\"\\\xf0\x9f\x8c\x80\"]", false},
      {"n_string_invalid_utf8_after_escape", "[\"\\\xe5\"]", false},
      {"n_string_invalid_unicode_escape", "[\"\\uqqqq\"]", false},
      {"n_string_single_quote", "['single quote']", false},
      {"n_string_unescaped_tab", "[\"\t\"]", false},
      {"n_string_backslash_00", "[\"\\\0\"]"s, false},
      {"n_string_invalid_utf-8", "[\"\xff\"]", false},
      {"n_structure_comma_instead_of_closing_brace", "{\"x\": true,", false, true},
      {"n_structure_object_with_comment", "{\"a\":/*comment*/\"b\"}", false, true},
      {"n_structure_trailing_#", "{\"a\":\"b\"}#{}", false, true},
      {"n_structure_null-byte-outside-string", "{}\0"s, false, true},
      {"n_structure_open_array_object", std::string(50000, '[') + "{", false},
      {"n_structure_100000_opening_arrays", std::string(100000, '['), false},
      {"n_structure_no_data", "", false, true},
      {"n_structure_whitespace_formfeed", "{\f}", false, true},
      // A save file must be one object: other top-level values are refused.
      {"y_array_empty (as the whole file)", "[]", false, true},
  };
  for (const Case& c : cases) {
    const std::string text = c.whole ? c.text : "{\"v\": " + c.text + "}";
    // Checks acceptance only; the values read are not compared.
    EXPECT_EQ(save::parse_save_file(text).has_value(), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace zem_script::testing
