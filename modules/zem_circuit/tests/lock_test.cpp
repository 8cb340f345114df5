/*
 * Tests the circuits.lock file: the exact text written, what reading accepts or refuses, and the
 * listing, ordering, switching and uninstalling that rest on it. The LockFile tests deal with the
 * file alone, while the InstalledProject tests build a lock in memory, with Circuit folders where
 * needed, and must put it on disk before the calls under test can see it. The table-driven tests
 * work on plain text and need no project. Tests of a refused or failed uninstall compare the
 * project tree before and after, so a half-done change shows up.
 */
#include "zem_circuit/lock.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/testing/file_size_limit.hpp"

namespace zem_circuit {
namespace {

using testing::manifest_text;

// Compared byte for byte with the written file. The source that contains double quotes is expected
// in a single-quoted TOML string, where nothing needs escaping.
const char* const kGoldenLock =
    "# Circuits this project uses. Zem writes this file; commit it with the project.\n"
    "version = 1\n"
    "\n"
    "[[circuit]]\n"
    "id = \"acme.a\"\n"
    "version = \"1.0.0\"\n"
    "sha256 = \"aaaa\"\n"
    "source = 'https://example.invalid/a \"quoted\"'\n"
    "enabled = true\n"
    "\n"
    "[[circuit]]\n"
    "id = \"acme.b\"\n"
    "version = \"2.1.0\"\n"
    "sha256 = \"bbbb\"\n"
    "source = \"registry\"\n"
    "enabled = false\n"
    "\n"
    "[[circuit]]\n"
    "id = \"zem.shader\"\n"
    "version = \"0.1.5\"\n"
    "sha256 = \"cccc\"\n"
    "source = \"built-in\"\n"
    "enabled = true\n";

// The entries go in against the id order, so the sorted text can't come from the order of the
// calls.
Lock golden_entries() {
  Lock lock;
  lock.version = 0;  // written as 1 whatever it holds
  put_locked_entry(lock, {"zem.shader", "0.1.5", "cccc", "built-in", true});
  put_locked_entry(lock, {"acme.b", "2.1.0", "bbbb", "registry", false});
  put_locked_entry(lock, {"acme.a", "1.0.0", "aaaa", "https://example.invalid/a \"quoted\"", true});
  return lock;
}

class LockFile : public testing::TempProject {};

TEST_F(LockFile, WritesTheGoldenTextSortedByIdAndReadsItBack) {
  Lock lock = golden_entries();
  ASSERT_TRUE(write_circuits_lock(lock, project_));
  EXPECT_EQ(read(project_ / "circuits.lock"), kGoldenLock);
  EXPECT_EQ(lock.circuit.front().id, "zem.shader");  // the caller's copy is not sorted
  // No temporary file of the atomic write may stay behind next to the lock.
  for (const auto& e : std::filesystem::directory_iterator(project_))
    EXPECT_FALSE(zem::fs::is_atomic_temporary_name(e.path().filename().string())) << e.path();

  auto back = read_circuits_lock(project_);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->version, 1u);
  ASSERT_EQ(back->circuit.size(), 3u);
  EXPECT_EQ(back->circuit[0], (Locked{"acme.a", "1.0.0", "aaaa", "https://example.invalid/a \"quoted\"", true}));
  EXPECT_EQ(back->circuit[1], (Locked{"acme.b", "2.1.0", "bbbb", "registry", false}));
  EXPECT_EQ(back->circuit[2], (Locked{"zem.shader", "0.1.5", "cccc", "built-in", true}));
}

// Has Python's tomllib read the file, so the writer isn't judged by this module's own reader
// alone. It needs a python3 that has tomllib, which came with 3.11.
TEST_F(LockFile, GoldenTextIsTomlToAnotherReader) {
  ASSERT_TRUE(write_circuits_lock(golden_entries(), project_));
  std::string script =
      "import sys, tomllib, json\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "assert d['version'] == 1\n"
      "ids = [(c['id'], c['version'], c['sha256'], c['source'], c['enabled']) for c in d['circuit']]\n"
      "assert ids == [('acme.a', '1.0.0', 'aaaa', 'https://example.invalid/a \"quoted\"', True),"
      " ('acme.b', '2.1.0', 'bbbb', 'registry', False), ('zem.shader', '0.1.5', 'cccc', 'built-in', True)], ids\n";
  write(root_ / "check.py", script);
  std::string cmd = "python3 " + (root_ / "check.py").string() + " " + (project_ / "circuits.lock").string();
  // A failed assert in the script ends Python with a non-zero status and prints the ids it found.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(LockFile, EmptyLockIsThreeLines) {
  ASSERT_TRUE(write_circuits_lock(Lock{}, project_));
  EXPECT_EQ(
      read(project_ / "circuits.lock"),
      "# Circuits this project uses. Zem writes this file; commit it with the project.\nversion = 1\ncircuit = []\n");
  // Even a project folder that isn't there reads as an empty lock, equal to a default-constructed
  // one.
  auto missing = read_circuits_lock(project_ / "nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Lock{});
}

TEST_F(LockFile, SyntaxFaultOnLineThreeIsReportedThere) {
  std::string path = (project_ / "circuits.lock").string();
  write(project_ / "circuits.lock", "version = 1\n[[circuit]]\nid = \"acme.a\n");
  auto r = read_circuits_lock(project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().contexts(), std::vector<std::string>{path + " is damaged"});
  EXPECT_TRUE(r.error().to_string().starts_with(path + " is damaged: TOML parse error at line 3, column "))
      << r.error().to_string();
  EXPECT_NE(r.error().message().find("\n3 | id = \"acme.a\n"), std::string::npos) << r.error().message();
}

TEST_F(LockFile, OnlyAMissingFileReadsAsEmpty) {
  // A directory in the file's place exists but can't be read as a file, so it must give an error
  // and not pass for an empty lock.
  std::filesystem::create_directories(project_ / "circuits.lock");
  auto r = read_circuits_lock(project_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("Is a directory"), std::string::npos) << r.error().to_string();
  std::filesystem::remove(project_ / "circuits.lock");
  // The byte 0xff occurs nowhere in valid UTF-8, which TOML requires.
  write(project_ / "circuits.lock", "version = 1\n\xff\n");
  EXPECT_FALSE(read_circuits_lock(project_));
}

// Feeds each text straight to the parser. An expected error only has to occur somewhere in the
// message, so a row may give just the part that matters.
TEST(LockReading, Cases) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  const std::string entry = "[[circuit]]\nid = \"a.b\"\nversion = \"1\"\nsha256 = \"x\"\nsource = \"s\"\n";
  const std::string e = entry + "enabled = true\n";
  // 4294967296 is 2^32, one more than a u32 holds. 18446744073709551616 is 2^64 and still passes,
  // because it stands under a key the lock doesn't know. An entry may also be an array of its five
  // fields in order, so four elements are a length error. A date in place of an entry is reported
  // as a record that lacks `id`.
  const Case cases[] = {
      {"version = 1\n", ""},
      {"[[circuit]]\nid = \"a.b\"\nversion = \"1\"\nsha256 = \"x\"\nsource = \"s\"\nenabled = true\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [[circuit]]\n  | ^\nmissing field `version`\n"},
      {"version = \"1\"\n",
       "TOML parse error at line 1, column 11\n  |\n1 | version = \"1\"\n  |           ^^^\n"
       "invalid type: string \"1\", expected u32\n"},
      {"version = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
      {"version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"version = 1\nextra = 1979-05-27\n[table]\nx = 18446744073709551616\n", ""},
      {"version = 1\n[circuit]\nid = \"a\"\n", "invalid type: map, expected a sequence"},
      {"version = 1\ncircuit = [[\"a.b\", \"1\", \"x\", \"s\", false]]\n", ""},
      {"version = 1\ncircuit = [[\"a.b\", \"1\", \"x\", \"s\"]]\n",
       "invalid length 4, expected struct Locked with 5 elements"},
      {"version = 1\n[[circuit]]\nid = \"a.b\"\nversion = \"1\"\nsource = \"s\"\nenabled = true\n",
       "missing field `sha256`"},
      {"version = 1\n[[circuit]]\nid = \"a.b\"\nversion = \"1\"\nsha256 = \"x\"\nsource = \"s\"\n",
       "missing field `enabled`"},
      {"version = 1\n[[circuit]]\nid = \"a.b\"\nversion = \"1\"\nsha256 = \"x\"\nsource = \"s\"\nenabled = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean"},
      {"version = 1\n[[circuit]]\nid = \"a.b\"\nid = \"c.d\"\n", "duplicate key"},
      {"version = 1\ncircuit = [1979-05-27]\n", "missing field `id`"},
  };
  for (const auto& c : cases) {
    auto r = read_lock_toml_str(c.text);
    // An empty error text marks a row that has to parse.
    if (!*c.error) {
      EXPECT_TRUE(r) << c.text << "\n" << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << "\n" << r.error().message();
  }
  // `note` is an unknown key at the top and `more`, coming after the entry's lines, one inside the
  // entry. Both are accepted on reading and are gone when the lock is written again.
  auto extra = read_lock_toml_str("version = 1\nnote = 3\n" + e.substr(0, e.size()) + "more = [1]\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ(lock_text(*extra).find("more"), std::string::npos);
  EXPECT_EQ(lock_text(*extra).find("note"), std::string::npos);
}

// The text is valid TOML and 2 is a valid u32, so the error has to speak of the format and not of
// a damaged file.
TEST_F(LockFile, OtherFormatNumbersAreRefusedByPath) {
  write(project_ / "circuits.lock", "version = 2\n");
  auto r = read_circuits_lock(project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), (project_ / "circuits.lock").string() + " is format 2; this Zem reads format 1");
}

// Projects with Circuits in them. install() writes the folder at once but adds the entry only to
// lock_; circuits.lock stays as it was until save().
class InstalledProject : public testing::TempProject {
protected:
  // The lock's version and the folder's are separate arguments so that a test can make them
  // disagree. `extra` is passed on to the manifest text, here for [dependencies] tables.
  void install(std::string_view id, std::string_view lock_version, std::string_view folder_version, bool enabled,
               std::string_view name, std::string_view extra = "") {
    put_locked_entry(lock_, {std::string(id), std::string(lock_version), "00", "test", enabled});
    write(project_ / "circuits" / std::string(id) / "circuit.toml", manifest_text(id, folder_version, name, extra));
  }
  void save() { ASSERT_TRUE(write_circuits_lock(lock_, project_)); }
  std::vector<std::string> order() {
    auto r = installed_circuits_in_dependency_order(project_);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. After a
    // failure the list is simply empty.
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> ids;
    if (r)
      for (const auto& m : *r) ids.push_back(m.circuit.id);
    return ids;
  }
  Lock lock_;
};

TEST_F(InstalledProject, ListingShowsFolderProblems) {
  // Three faults in one lock: a folder with another version, an entry without a folder, and an id
  // that would lead out of the circuits folder.
  install("acme.new", "1.1.0", "1.2.0", true, "New");
  put_locked_entry(lock_, {"acme.gone", "1.0.0", "00", "test", true});
  put_locked_entry(lock_, {"../escape", "1.0.0", "00", "test", true});
  save();
  auto listed = list_installed_circuits(project_);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);
  // acme.gone, acme.new and ../escape: the file keeps the id order
  const auto& escape = (*listed)[0];
  // The dot sorts before the letters, so this entry comes first in the written file.
  EXPECT_EQ(escape.lock_entry.id, "../escape");
  EXPECT_FALSE(escape.manifest);
  EXPECT_TRUE(escape.problem->starts_with("id \"../escape\" must be"));
  const auto& gone = (*listed)[1];
  EXPECT_FALSE(gone.manifest);
  EXPECT_EQ(*gone.problem, "reading " + (project_ / "circuits" / "acme.gone" / "circuit.toml").string() +
                               ": No such file or directory (os error 2)");
  const auto& fresh = (*listed)[2];
  // A version mismatch still yields the manifest, with the problem beside it; the other two
  // entries have no manifest at all.
  ASSERT_TRUE(fresh.manifest);
  EXPECT_EQ(*fresh.problem, "folder has 1.2.0 but circuits.lock says 1.1.0");
  // All three entries are enabled, yet none is fit to use, so the order is empty without being an
  // error.
  EXPECT_TRUE(order().empty());
}

TEST_F(InstalledProject, DependencyOrderPutsDependenciesFirstAndBreaksCycles) {
  // save() is not used here: the writer sorts by id and would put acme.a first, so the right order
  // could come from the file alone.
  install("acme.b", "1.0.0", "1.0.0", true, "B", "[dependencies]\n\"acme.a\" = \"^1\"\n");
  install("acme.a", "1.0.0", "1.0.0", true, "A");
  // The lock file lists B before A; the order follows the dependency.
  write(project_ / "circuits.lock",
        "version = 1\n"
        "[[circuit]]\nid = \"acme.b\"\nversion = \"1.0.0\"\nsha256 = \"00\"\nsource = \"t\"\nenabled = true\n"
        "[[circuit]]\nid = \"acme.a\"\nversion = \"1.0.0\"\nsha256 = \"00\"\nsource = \"t\"\nenabled = true\n");
  auto listed = list_installed_circuits(project_);
  ASSERT_TRUE(listed);
  // Confirms that listing keeps the file's order, so the next check really tests the dependency.
  ASSERT_EQ((*listed)[0].lock_entry.id, "acme.b");
  EXPECT_EQ(order(), (std::vector<std::string>{"acme.a", "acme.b"}));

  // A depends on B as well: a cycle, broken in lock-file order.
  write(project_ / "circuits" / "acme.a" / "circuit.toml",
        manifest_text("acme.a", "1.0.0", "A", "[dependencies]\n\"acme.b\" = \"^1\"\n"));
  // A cycle is no error and drops nobody: both Circuits are still returned.
  EXPECT_EQ(order(), (std::vector<std::string>{"acme.b", "acme.a"}));

  // A switched-off dependency is left out and holds nothing back.
  ASSERT_TRUE(set_circuit_enabled(project_, "acme.a", false));
  EXPECT_EQ(order(), (std::vector<std::string>{"acme.b"}));
  // The switch rewrote the file sorted by id, so entry 0 is now acme.a, although the text written
  // by hand began with acme.b.
  EXPECT_FALSE(read_circuits_lock(project_)->circuit[0].enabled);
  auto missing = set_circuit_enabled(project_, "acme.zzz", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "acme.zzz isn't installed");
}

// A disabled Circuit is left out of the dependency order, but its dependencies still block an
// uninstall. The message calls it by its manifest name, Bee Tools, and not by its id.
TEST_F(InstalledProject, UninstallRefusesWhileADisabledCircuitDependsOnIt) {
  install("acme.a", "1.0.0", "1.0.0", true, "A");
  install("acme.b", "1.0.0", "1.0.0", false, "Bee Tools", "[dependencies]\n\"acme.a\" = \"^1\"\n");
  save();
  auto before = tree(project_);
  auto r = uninstall_circuit(project_, "acme.a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Bee Tools needs acme.a. Uninstall Bee Tools first.");
  EXPECT_EQ(tree(project_), before);

  // With the dependant gone first, the same uninstall of acme.a goes through.
  ASSERT_TRUE(uninstall_circuit(project_, "acme.b"));
  ASSERT_TRUE(uninstall_circuit(project_, "acme.a"));
  EXPECT_EQ(
      read(project_ / "circuits.lock"),
      "# Circuits this project uses. Zem writes this file; commit it with the project.\nversion = 1\ncircuit = []\n");
  // The Circuits' own folders are removed, while the circuits folder itself stays.
  EXPECT_TRUE(std::filesystem::is_empty(project_ / "circuits"));
  EXPECT_EQ(uninstall_circuit(project_, "acme.a").error().to_string(), "acme.a isn't installed");
}

TEST_F(InstalledProject, FailedLockWriteLeavesTheTreeUnchanged) {
  install("acme.a", "1.0.0", "1.0.0", true, "A");
  save();
  auto before = tree(project_);
  // Declared outside the block so that the size limit has ended before the result and the tree are
  // examined.
  zem::Result<void> r;
  {
    // The lock's text is the only file the uninstall writes.
    zem::testing::FileSizeLimit limit(8);
    r = uninstall_circuit(project_, "acme.a");
  }
  ASSERT_FALSE(r);
  // This is the system's text for EFBIG; it shows that the write failed and not some check before
  // it.
  EXPECT_NE(r.error().to_string().find("File too large"), std::string::npos) << r.error().to_string();
  // The Circuit's folder must be in place as well, not just the old lock text.
  EXPECT_EQ(tree(project_), before);
}

TEST_F(InstalledProject, UninstallTouchesNothingForAnIdThatIsNotAnId) {
  put_locked_entry(lock_, {"../victim", "1.0.0", "00", "test", true});
  save();
  // Seen from the circuits folder, ../victim is this folder, so removing by the raw id would
  // delete keep.txt.
  write(project_ / "victim" / "keep.txt", "precious");
  auto before = tree(project_);
  auto r = uninstall_circuit(project_, "../victim");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("id \"../victim\" must be"));
  EXPECT_EQ(tree(project_), before);
}

// No folder is made for this entry. Uninstalling must still succeed, or an entry whose folder was
// deleted by hand could not be cleared.
TEST_F(InstalledProject, UninstallOfAMissingFolderRemovesTheEntry) {
  put_locked_entry(lock_, {"acme.a", "1.0.0", "00", "test", true});
  save();
  ASSERT_TRUE(uninstall_circuit(project_, "acme.a"));
  EXPECT_TRUE(read_circuits_lock(project_)->circuit.empty());
}

// Switches of one project from several threads each read, change and
// rewrite the whole file; none may lose another's change.
TEST_F(InstalledProject, ConcurrentSwitchesLoseNothing) {
  // Listed in sorted order, because the last check takes entry t of the file to be ids[t].
  const std::vector<std::string> ids = {"acme.a", "acme.b", "acme.c", "acme.d"};
  for (const auto& id : ids) put_locked_entry(lock_, {id, "1.0.0", "00", "test", true});
  save();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ids.size(); ++t) {
    // `t` is captured by value since the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the joins.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 25; ++k) EXPECT_TRUE(set_circuit_enabled(project_, ids[t], k % 2 == 1));
      // The loop ends with k = 24, which switches off; this call then sets the state checked
      // below: entries 0 and 2 on, 1 and 3 off.
      EXPECT_TRUE(set_circuit_enabled(project_, ids[t], t % 2 == 0));
    });
  }
  for (auto& th : threads) th.join();
  auto lock = read_circuits_lock(project_);
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->circuit.size(), ids.size());
  for (std::size_t t = 0; t < ids.size(); ++t) EXPECT_EQ(lock->circuit[t].enabled, t % 2 == 0) << ids[t];
}

TEST(LockGate, MissingOrNonBooleanEnabledCountsAsOn) {
  struct Case {
    const char* text;
    bool on;
  };
  // No row has a version, which read_lock_toml_str would demand. An id listed twice, first off and
  // then without `enabled`, counts as on. Ids are compared with their case, items that aren't
  // tables are passed over, and `circuit` has to be an array. Empty text and text that doesn't
  // parse both count as off.
  const Case cases[] = {
      {"[[circuit]]\nid = \"zem.sky\"\nenabled = true\n", true},
      {"[[circuit]]\nid = \"zem.sky\"\n", true},
      {"[[circuit]]\nid = \"zem.sky\"\nenabled = \"no\"\n", true},
      {"[[circuit]]\nid = \"zem.sky\"\nenabled = false\n", false},
      {"[[circuit]]\nid = \"zem.sky\"\nenabled = false\n[[circuit]]\nid = \"zem.sky\"\n", true},
      {"[[circuit]]\nid = \"zem.Sky\"\n", false},
      {"circuit = [1, \"x\", {id = \"zem.sky\"}]\n", true},
      {"circuit = {id = \"zem.sky\"}\n", false},
      {"[[circuit]]\nid = \"zem.cinematics\"\n", false},
      {"", false},
      {"[[circuit]\nid = ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(circuit_enabled_in_lock(c.text, "zem.sky"), c.on) << c.text;
}

}  // namespace
}  // namespace zem_circuit
