/*
 * Checks how Circuit settings are read, saved and turned into TOML text. The manifest decides
 * where a value goes: ordinary fields to circuits.settings.toml in the project, secret ones to a
 * file outside it that belongs to this project path. A save reads what is there, replaces the
 * table of one Circuit and keeps the others, and the tests compare the resulting files byte for
 * byte. The failure cases check that a refused save leaves the existing files as they were. The
 * last tests need no project and call the text and value conversions directly.
 */
#include "zem_circuit/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "zem_base/fs.hpp"
#include "zem_circuit/lock.hpp"

namespace zem_circuit {
namespace {

using zem_json::Value;

// One field of each type under test, with one secret among them. Only count declares a default, so
// the other fields show what their type alone starts with.
Manifest weather() {
  auto m = parse_manifest(testing::manifest_text("acme.weather", "1.0.0", "Weather") +
                          "[config.volume]\ntype = \"number\"\n"
                          "[config.mode]\ntype = \"choice\"\noptions = [\"soft\", \"loud\"]\n"
                          "[config.tint]\ntype = \"color\"\n"
                          "[config.token]\ntype = \"string\"\nsecret = true\n"
                          "[config.count]\ntype = \"integer\"\ndefault = 7\n");
  EXPECT_TRUE(m) << m.error().to_string();
  return *m;
}

// Has no ordinary field, so a save has nothing to put in the project file but the table header.
Manifest all_secret() {
  auto m = parse_manifest(testing::manifest_text("acme.keys", "1.0.0", "Keys") +
                          "[config.token]\ntype = \"string\"\nsecret = true\n"
                          "[config.pin]\ntype = \"integer\"\nsecret = true\n");
  EXPECT_TRUE(m) << m.error().to_string();
  return *m;
}

// The mask keeps the nine permission bits and drops the file type, so the result compares directly
// with an octal mode.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Each test gets a temporary project from the base class. The settings directory lies under root_,
// and both paths are worked out on each call, so nothing here has to be set up first.
class Settings : public testing::TempProject {
protected:
  std::filesystem::path settings_dir() const { return root_ / "config" / "zem"; }
  std::filesystem::path secret() const { return circuit_secrets_path(settings_dir(), project_); }
  std::filesystem::path project_file() const { return project_ / "circuits.settings.toml"; }
};

TEST_F(Settings, NeverSavedReadsAsInitialValues) {
  auto v = read_circuit_settings(project_, secret(), weather());
  ASSERT_TRUE(v) << v.error().to_string();
  // Where there is no default the type decides: 0.0 for a number, the first option for a choice,
  // white for a color and an empty string for text. Missing files are not an error.
  EXPECT_EQ(*v, (SettingValues{{"count", Value(7)},
                               {"mode", Value("soft")},
                               {"tint", Value("#ffffff")},
                               {"token", Value("")},
                               {"volume", Value(0.0)}}));
}

TEST_F(Settings, SavesBothFilesWithTheirExactText) {
  // The old file holds three things that fare differently: the comment is lost as the file is
  // written anew, the table of another owner is kept, and the key old vanishes because the
  // Circuit's own table is replaced and not merged.
  write(project_file(), "# hand comment\n[other]\nkept = 1\n[\"acme.weather\"]\nold = \"gone\"\n");
  // Five of these are declared fields. The null clears count, so no key is written for it;
  // undeclared is dropped without an error; token goes to the secret file alone. The order given
  // does not matter, as the saved keys are sorted.
  SettingValues values{{"volume", Value(0.5)},    {"mode", Value("loud")},  {"token", Value("s3cret")},
                       {"count", Value(nullptr)}, {"undeclared", Value(1)}, {"tint", Value("#102030")}};
  ASSERT_TRUE(write_circuit_settings(project_, secret(), weather(), values));
  EXPECT_EQ(read(project_file()),
            "# Circuit settings for this project (Project menu \u2192 each Circuit). Commit it with the project.\n"
            "[\"acme.weather\"]\n"
            "mode = \"loud\"\n"
            "tint = \"#102030\"\n"
            "volume = 0.5\n"
            "\n"
            "[other]\n"
            "kept = 1\n");
  EXPECT_EQ(read(secret()),
            "# Secret Circuit settings for one project on this machine. Never commit or ship this.\n"
            "[\"acme.weather\"]\n"
            "token = \"s3cret\"\n");
  auto back = read_circuit_settings(project_, secret(), weather());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("token"), Value("s3cret"));
  EXPECT_EQ(back->at("count"), Value(7));  // cleared: the initial value again
  EXPECT_EQ(back->at("volume"), Value(0.5));

  // Without a secret path the secret value is not stored anywhere.
  auto no_secret = read_circuit_settings(project_, std::nullopt, weather());
  ASSERT_TRUE(no_secret);
  EXPECT_EQ(no_secret->at("token"), Value(""));
}

TEST_F(Settings, AllSecretCircuitWritesAnEmptyProjectTableAndAPrivateSecretFile) {
  SettingValues values{{"token", Value("abc")}, {"pin", Value(1234)}};
  ASSERT_TRUE(write_circuit_settings(project_, secret(), all_secret(), values));
  // The table is written even when empty, and the secret values leave no trace in the project
  // file, not even their names.
  EXPECT_EQ(read(project_file()),
            "# Circuit settings for this project (Project menu \u2192 each Circuit). Commit it with the project.\n"
            "[\"acme.keys\"]\n");
  EXPECT_EQ(read(secret()),
            "# Secret Circuit settings for one project on this machine. Never commit or ship this.\n"
            "[\"acme.keys\"]\npin = 1234\ntoken = \"abc\"\n");
  // Only the owner may read the file or enter its directory. Both modes are checked because the
  // save creates both.
  EXPECT_EQ(mode_of(secret()), 0600u);
  EXPECT_EQ(mode_of(secret().parent_path()), 0700u);
  // The save goes through a temporary file beside the target; none may be left over once it is
  // done.
  for (const auto& e : std::filesystem::directory_iterator(secret().parent_path()))
    EXPECT_FALSE(zem::fs::is_atomic_temporary_name(e.path().filename().string())) << e.path();
  EXPECT_EQ(secret().filename().string().size(), 16u + 5u);
  EXPECT_EQ(secret(), circuit_secrets_path(settings_dir(), project_));
  // The file name depends on the project path as it is spelled: adding "." names the same
  // directory but gives another secret file. Callers must pass the path in one form, or saved
  // secrets will seem to be gone.
  EXPECT_NE(secret(), circuit_secrets_path(settings_dir(), project_ / "."));
}

TEST_F(Settings, NoSecretValuesCreateNoSecretFile) {
  ASSERT_TRUE(write_circuit_settings(project_, secret(), weather(), {{"volume", Value(1.0)}}));
  EXPECT_FALSE(std::filesystem::exists(secret()));
  ASSERT_TRUE(write_circuit_settings(project_, secret(), weather(), {{"token", Value("t")}}));
  // Once the secret file exists, a save without secret values has to rewrite it, since otherwise
  // the old token would stay. The file is emptied down to its table header and not deleted.
  ASSERT_TRUE(write_circuit_settings(project_, secret(), weather(), {}));
  EXPECT_EQ(read(secret()),
            "# Secret Circuit settings for one project on this machine. Never commit or ship this.\n"
            "[\"acme.weather\"]\n");
}

TEST_F(Settings, ValueTomlCannotHoldFailsTheSaveNamingIt) {
  write(project_file(), "# before\n");
  // TOML integers are signed 64-bit, so 2^64 - 1 does not fit. The values are converted before
  // anything is written, which is why the valid volume is not saved either.
  auto r = write_circuit_settings(project_, secret(), weather(),
                                  {{"volume", Value(1.0)}, {"count", Value(std::uint64_t{18446744073709551615u})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "setting count of acme.weather can't be saved: u64 value was too large");
  EXPECT_EQ(read(project_file()), "# before\n");
}

TEST_F(Settings, DamagedFileFailsReadAndSaveLeavingBothFiles) {
  ASSERT_TRUE(write_circuit_settings(project_, secret(), weather(), {{"token", Value("t")}}));
  // The secret text is kept to prove that the failing save below, which brings a new token, did
  // not write this half first.
  std::string secret_before = read(secret());
  write(project_file(), "[\"acme.weather\"]\nvolume = 1\nvolume = 2\n");
  std::string damaged = project_file().string() + " is damaged: TOML parse error at line 3, column 1";
  auto r = read_circuit_settings(project_, secret(), weather());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with(damaged)) << r.error().to_string();
  auto w = write_circuit_settings(project_, secret(), weather(), {{"token", Value("new")}});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().to_string().starts_with(damaged));
  EXPECT_EQ(read(project_file()), "[\"acme.weather\"]\nvolume = 1\nvolume = 2\n");
  EXPECT_EQ(read(secret()), secret_before);

  // A damaged secret file stops the save before the project file changes.
  write(project_file(), "");
  // The number is beyond what a TOML integer holds, so the secret file can't be parsed. Both files
  // have to be read before either is written.
  write(secret(), "x = 18446744073709551615\n");
  auto s = write_circuit_settings(project_, secret(), weather(), {{"volume", Value(2.0)}});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().to_string().find("u64 value was too large"), std::string::npos) << s.error().to_string();
  EXPECT_EQ(read(project_file()), "");
}

// A circuits.settings.toml (or circuits.lock) that is a link is refused:
// read through it, the next save would put what it leads to, secrets
// included, into the project in its place.
TEST_F(Settings, LinkedProjectFilesAreRefusedAndKept) {
  const std::filesystem::path outside = root_ / "elsewhere.toml";
  // The target is a well-formed settings file, so the only thing that can make the calls below
  // fail is the link itself.
  const std::string held = "[\"acme.weather\"]\nvolume = 0.25\ntoken = \"s3cret\"\n";
  write(outside, held);
  std::filesystem::create_symlink(outside, project_file());
  const std::string refused =
      "reading " + project_file().string() + ": " + zem::fs::read_failure_text(zem::fs::kIsLink);

  auto r = read_circuit_settings(project_, secret(), weather());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), refused);
  auto w = write_circuit_settings(project_, secret(), weather(), {{"volume", Value(1.0)}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), refused);
  // Refusing must also leave things in place: the link is not replaced by a regular file, and its
  // target keeps its text.
  EXPECT_TRUE(std::filesystem::is_symlink(project_file()));
  EXPECT_EQ(read(outside), held);

  // The lock file gets the same treatment and the same wording, though a different function reads
  // it.
  std::filesystem::create_symlink(outside, project_ / "circuits.lock");
  auto lock = read_circuits_lock(project_);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().to_string(),
            "reading " + (project_ / "circuits.lock").string() + ": " + zem::fs::read_failure_text(zem::fs::kIsLink));
}

// The lock and the settings files are replaced through fresh exclusive
// temporaries: what stands at a name a temporary once had is never opened.
// A pipe there would hold the save (and the project lock) for as long as no
// one reads it; a hard link there to a scene would have the save overwrite
// the scene. The pipe has a reader, so that a writer that opens it fails
// here rather than waits.
TEST_F(Settings, SavesLeaveWhatStandsAtAFixedTemporaryNameAlone) {
  const std::filesystem::path scene = project_ / "scenes" / "main.zscene";
  const std::string scene_text = "{\"entities\": []}\n";
  write(scene, scene_text);
  // The pipe or link is placed before the first save, which would otherwise be the one to create
  // this directory.
  std::filesystem::create_directories(secret().parent_path());
  // Pairs each file with the call that replaces it, so that one loop can put all of them through
  // both situations.
  struct Writer {
    const char* name;
    std::filesystem::path file;
    std::function<zem::Result<void>()> save;
  } writers[] = {
      {"circuits.lock", project_ / "circuits.lock",
       [&] {
         Lock lock;
         put_locked_entry(lock, {"acme.weather", "1.0.0", "00", "test", true});
         return write_circuits_lock(lock, project_);
       }},
      {"circuits.settings.toml", project_file(),
       [&] {
         return write_circuit_settings(project_, secret(), weather(), {{"volume", Value(0.5)}});
       }},
      {"the secret file", secret(),
       [&] {
         return write_circuit_settings(project_, secret(), weather(), {{"token", Value("s3cret")}});
       }},
  };
  enum class Standing { Pipe, HardLinkToScene };
  for (const Writer& w : writers) {
    for (Standing standing : {Standing::Pipe, Standing::HardLinkToScene}) {
      const bool pipe = standing == Standing::Pipe;
      SCOPED_TRACE(std::string(w.name) + (pipe ? ", a pipe" : ", a hard link to the scene"));
      std::filesystem::path fixed = w.file;
      // Puts ".tmp" behind the full name: for circuits.lock the extension is "lock", replaced by
      // "lock.tmp", which gives circuits.lock.tmp. Passing ".tmp" alone would give circuits.tmp.
      fixed.replace_extension(w.file.extension().string().substr(1) + ".tmp");
      int reader = -1;
      if (pipe) {
        ASSERT_EQ(::mkfifo(fixed.c_str(), 0600), 0);
        // Without O_NONBLOCK this open would itself wait for a writer. The descriptor stays open
        // across the save for the read further down.
        reader = ::open(fixed.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      } else {
        std::filesystem::create_hard_link(scene, fixed);
      }

      auto saved = w.save();
      EXPECT_TRUE(saved) << saved.error().to_string();
      EXPECT_EQ(read(scene), scene_text);
      struct stat st {};
      // lstat looks at the name itself, so a link put there in place of the pipe or file would not
      // pass for it.
      const bool still_there = ::lstat(fixed.c_str(), &st) == 0;
      EXPECT_TRUE(still_there && (pipe ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode))) << fixed;
      EXPECT_TRUE(std::filesystem::is_regular_file(w.file));
      // A save that renamed or wrote the hard link into place would leave the target sharing the
      // scene's file, which equal text alone would not show.
      EXPECT_FALSE(std::filesystem::equivalent(w.file, scene));
      if (pipe) {
        char byte = 0;
        // With no writer left the read gives 0, and with one still holding the pipe open it gives
        // -1, as the descriptor does not block. Only bytes written by the save make it positive.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the save wrote into the pipe";
        ::close(reader);
      }
      // Frees the name for the next round, where mkfifo or the hard link would fail on an existing
      // entry. The error code overload keeps a failed removal from throwing.
      std::error_code ec;
      std::filesystem::remove(fixed, ec);
    }
  }
}

TEST(SettingsText, NestedValuesUseSectionsAndReadBack) {
  // Covers each way a value can be laid out. Plain keys come before sub-tables, as a key after a
  // header would belong to that header. An array of tables only becomes [[...]] sections, while a
  // mixed one stays inline. Table b holds nothing but c and gets no header of its own, whereas the
  // empty zem_sky keeps its header or it would be lost.
  auto doc = zem_toml::parse(
      "top = 1\n[\"acme.x\"]\nlist = [1, 2.5, \"a\"]\nmixed = [1, { a = 1 }]\nempty = []\n"
      "[\"acme.x\".sub]\nq = \"it's\"\n[[\"acme.x\".rows]]\nn = 1\n[[\"acme.x\".rows]]\nn = 2\n[zem_sky]\n[b.c]\nd = "
      "1979-05-27T07:32:00Z\n");
  ASSERT_TRUE(doc);
  std::string text = settings_text(doc->table());
  EXPECT_EQ(text,
            "top = 1\n"
            "\n"
            "[\"acme.x\"]\n"
            "empty = []\n"
            "list = [1, 2.5, \"a\"]\n"
            "mixed = [1, { a = 1 }]\n"
            "\n"
            "[[\"acme.x\".rows]]\n"
            "n = 1\n"
            "\n"
            "[[\"acme.x\".rows]]\n"
            "n = 2\n"
            "\n"
            "[\"acme.x\".sub]\n"
            "q = \"it's\"\n"
            "\n"
            "[b.c]\n"
            "d = 1979-05-27T07:32:00Z\n"
            "\n"
            "[zem_sky]\n");
  // Writing the parsed text again must give the same bytes, so that saving without a change does
  // not alter a file kept with the project.
  auto again = zem_toml::parse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(settings_text(again->table()), text);
}

TEST(SettingsValues, ConversionsAndInitialValues) {
  // TOML has no null, so there is nothing to convert it to, whether it stands alone or inside an
  // array.
  EXPECT_FALSE(json_value_to_toml(Value(nullptr)));
  EXPECT_FALSE(json_value_to_toml(Value(zem_json::Array{Value(1), Value(nullptr)})));
  // 2^63 is one more than the largest signed 64-bit integer, the first value that does not fit.
  EXPECT_EQ(json_value_to_toml(Value(std::uint64_t{9223372036854775808u})).error().to_string(),
            "u64 value was too large");
  // The lowest signed value is built by subtraction, because 9223372036854775808 does not fit a
  // signed 64-bit literal before the minus applies.
  auto neg = json_value_to_toml(Value(std::int64_t{-9223372036854775807 - 1}));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->integer()->as_i64(), -9223372036854775807 - 1);

  std::vector<NamedField> fields(3);
  fields[0].key = "speed";
  fields[0].field.type = "number";
  fields[1].key = "name";
  fields[1].field.type = "string";
  fields[1].field.default_value = zem_toml::Value(std::string("bob"), {});
  fields[2].key = "when";
  fields[2].field.type = "string";
  zem_toml::DateTime dt;
  dt.form = zem_toml::DateTime::Form::LocalDate;
  dt.year = 2020;
  dt.month = 1;
  dt.day = 2;
  fields[2].field.default_value = zem_toml::Value(dt, {});
  auto values = default_component_values(fields);
  EXPECT_EQ(values.at("speed"), Value(0.0));
  EXPECT_EQ(values.at("name"), Value("bob"));
  // JSON has no date type, so a TOML date becomes an object with this single key and its text as
  // the value.
  EXPECT_EQ(values.at("when"), Value(zem_json::Object{{"$__toml_private_datetime", Value("2020-01-02")}}));
  ConfigField choice;
  choice.type = "choice";
  // A choice normally starts with its first option; with no options it falls back to an empty
  // string.
  EXPECT_EQ(config_field_default(choice), Value(""));
  // The published SHA-256 test value for "abc", which also fixes the output as lower-case hex.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zem_circuit
