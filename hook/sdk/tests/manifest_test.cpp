// Reading hook.toml: every key, the forms TOML allows, defaults, skipped keys
// and the exact reports of bad manifests.
#include <fstream>

#include <gtest/gtest.h>

#include "zem_hook/manifest.hpp"

using namespace zem_hook;

namespace {

// ZEM_TEST_DATA has to be defined by the build as a string. The path names the folder, because
// load_hook_manifest adds hook.toml itself.
const std::filesystem::path kSteamFolder = std::filesystem::path(ZEM_TEST_DATA) / "steam";

// The same manifest as tests/data/steam/hook.toml, written with inline
// tables, dotted keys, inline arrays, and the array and one-key forms of
// records and modes.
constexpr std::string_view kSteamInline = R"(schema = 1
id = "steam"
name = "Steam"
icon = "♨"
group = "desktop"
access = "request"
summary = "Publish your game on Steam through Steamworks."
request_url = "https://partner.example.com/join"
request_label = "Join Steamworks"
requirements = ["A Steamworks partner account.", "An app id for the game."]
version = "0.1.4"
zem = ">=0.1.4, <0.2.0"
hook_manager = ">=0.1.4"
category = "game-platforms"
platforms = ["linux", "windows", "macos"]
architectures = ["x86_64", "aarch64"]
config_schema = "schemas/config.toml"
dependencies = [{ id = "steamcmd", version = "1.0", description = "Valve's command-line tool for uploading builds.", url = "https://developer.example.com/steamcmd" }]
optional_dependencies = [["steam-runtime", "", "The container games run in on Linux."]]
permissions = [
  { id = "project.read", reason = "Reads the exported game." },
  { id = "process.spawn", reason = "Runs steamcmd." },
  { id = "network.client", reason = "Uploads the build.", sensitive = true },
  { id = "credentials.platform", reason = "Signs in to Steam.", sensitive = true },
]
capabilities.export = { targets = ["steam", "steam-deck"], formats = ["steampipe"] }
capabilities.authentication.orvo = true
capabilities.authentication.platform_identity = true
capabilities.authentication.publishing = true
capabilities.publishing.actions = [
  { id = "prepare-store", mode = "local-preparation", description = "Prepares the store page assets." },
  { id = "validate-build", mode = { official-command = {} }, description = "Checks the build with steamcmd." },
  ["upload-build", { official-command = [] }, "Uploads the build to a branch."],
  { description = "You set the branch live on the partner site.", mode = "guided-action", id = "release" },
]
export = { command = "bin/{target}/zem-hook-steam", args = ["--quiet"], protocol = 1, builds = ["windows", "linux", "mac"], builds_setting = "platforms.targets" }
)";

// For text that must read. EXPECT_TRUE records a failure without stopping, so an empty manifest is
// returned to let the test go on. The error text is evaluated only when the expectation fails, so
// a good result is never asked for its error.
HookManifest read_ok(std::string_view text) {
  auto r = parse_hook_manifest(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : HookManifest{};
}

// For text that must fail. If it reads after all, "(read)" takes the place of the report and the
// comparison shows the difference.
std::string error_of(std::string_view text) {
  auto r = parse_hook_manifest(text);
  return r ? "(read)" : r.error().to_string();
}

}  // namespace

// Compares the loaded file with a manifest filled in by hand. A key that is read into the wrong
// member, or not read, breaks the single equality at the end.
TEST(HookManifest, SteamManifestReadsEveryKey) {
  auto loaded = load_hook_manifest(kSteamFolder);
  // ASSERT leaves the test on failure, which is needed because the next line dereferences the
  // result.
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  const HookManifest& m = *loaded;

  // Members not set here keep their defaults, so the equality also demands that the file leaves
  // them at their defaults.
  HookManifest want;
  want.schema = 1;
  want.id = "steam";
  want.name = "Steam";
  want.icon = "♨";
  want.group = "desktop";
  want.access = "request";
  want.summary = "Publish your game on Steam through Steamworks.";
  want.request_url = "https://partner.example.com/join";
  want.request_label = "Join Steamworks";
  want.requirements = {"A Steamworks partner account.", "An app id for the game."};
  want.version = "0.1.4";
  want.zem = ">=0.1.4, <0.2.0";
  want.hook_manager = ">=0.1.4";
  want.category = "game-platforms";
  want.platforms = {"linux", "windows", "macos"};
  want.architectures = {"x86_64", "aarch64"};
  want.dependencies = {
      {"steamcmd", "1.0", "Valve's command-line tool for uploading builds.", "https://developer.example.com/steamcmd"}};
  // The two kinds of absence differ: a version without text is an empty string, while a url that
  // isn't given is nullopt.
  want.optional_dependencies = {{"steam-runtime", "", "The container games run in on Linux.", std::nullopt}};
  // Every entry is expected in the detailed form, and the last value is `sensitive`, which is
  // false where the entry doesn't set it.
  want.permissions = {
      Permission::detailed({"project.read", "Reads the exported game.", false}),
      Permission::detailed({"process.spawn", "Runs steamcmd.", false}),
      Permission::detailed({"network.client", "Uploads the build.", true}),
      Permission::detailed({"credentials.platform", "Signs in to Steam.", true}),
  };
  want.capabilities.export_ = {{"steam", "steam-deck"}, {"steampipe"}};
  // Three equal flags can't show whether two of them were swapped; the test of defaults sets
  // `orvo` alone and so pins down the first.
  want.capabilities.authentication = {true, true, true};
  want.capabilities.publishing.actions = {
      {"prepare-store", PublishingMode::LocalPreparation, "Prepares the store page assets."},
      {"validate-build", PublishingMode::OfficialCommand, "Checks the build with steamcmd."},
      {"upload-build", PublishingMode::OfficialCommand, "Uploads the build to a branch."},
      {"release", PublishingMode::GuidedAction, "You set the branch live on the partner site."},
  };
  want.config_schema = "schemas/config.toml";
  want.export_ =
      ExportCommand{"bin/{target}/zem-hook-steam", {"--quiet"}, 1, {"windows", "linux", "mac"}, "platforms.targets"};
  EXPECT_EQ(m, want);

  // Reading doesn't apply the rules, so the manifest is checked separately. It lists `macos` among
  // the platforms and `mac` among the builds, the spelling each list accepts.
  EXPECT_TRUE(check_hook_manifest(m)) << check_hook_manifest(m).error().to_string();
  // The expected path has linux-x86_64 in place of `{target}` and no ".exe", so this line too
  // depends on the machine that runs the test.
  EXPECT_EQ(export_program_for_target(*m.export_, hook_platform_name()), "bin/linux-x86_64/zem-hook-steam");
}

// Reads the manifest in two notations and expects equal results, then changes copies to show that
// the equality notices order and form.
TEST(HookManifest, EveryWayOfWritingTheSameManifestIsEqual) {
  auto file = load_hook_manifest(kSteamFolder);
  ASSERT_TRUE(file) << file.error().to_string();
  HookManifest inline_form = read_ok(kSteamInline);
  // The inline text gives two modes as one-key tables, one holding `{}` and the other `[]`, and
  // one action as an array without keys. The release action has its keys in another order. None of
  // this may show in the result.
  EXPECT_EQ(inline_form, *file);

  // Order inside lists matters.
  HookManifest swapped = *file;
  // Only the copy is changed, so the loaded manifest stays the reference for each comparison.
  std::swap(swapped.capabilities.export_.targets[0], swapped.capabilities.export_.targets[1]);
  EXPECT_NE(swapped, *file);
  // Copied afresh so that the next inequality can come only from the swapped actions and not from
  // the targets.
  swapped = *file;
  // Both actions have the mode OfficialCommand and differ in id and description, so the comparison
  // has to look past the mode.
  std::swap(swapped.capabilities.publishing.actions[1], swapped.capabilities.publishing.actions[2]);
  EXPECT_NE(swapped, *file);

  // A plain permission never equals a detailed one with the same id.
  HookManifest plain = *file;
  // Entry 1 is process.spawn in the file too. The ids therefore match, as the last line confirms,
  // and what differs is the form and the reason that only the detailed form carries.
  plain.permissions[1] = Permission::plain("process.spawn");
  EXPECT_NE(plain, *file);
  EXPECT_EQ(plain.permissions[1].id(), file->permissions[1].id());
}

TEST(HookManifest, AbsentKeysTakeTheirDefaults) {
  // Empty text, an empty table header and an empty inline table must all give the same result as a
  // default-constructed manifest, so naming a table without keys has no effect.
  EXPECT_EQ(read_ok(""), HookManifest{});
  EXPECT_EQ(read_ok("[capabilities]\n"), HookManifest{});
  EXPECT_EQ(read_ok("capabilities = {}\n"), HookManifest{});
  EXPECT_EQ(read_ok("[capabilities.authentication]\n[capabilities.editor]\n"), HookManifest{});

  // Sets no version, engine requirement, platform or export. It is held only to the basic rules,
  // which don't ask for them; check_hook_manifest would refuse it.
  HookManifest built_in = read_ok(
      "id = \"linux\"\nname = \"Linux\"\nicon = \"🐧\"\ngroup = \"desktop\"\naccess = \"open\"\n"
      "summary = \"A folder with the game and the player.\"\n");
  EXPECT_EQ(built_in.id, "linux");
  EXPECT_FALSE(built_in.export_);
  EXPECT_TRUE(validate_hook_manifest(built_in));

  // One key is given and the other two flags stay false, so a partly filled table is completed
  // with defaults.
  HookManifest auth = read_ok("[capabilities.authentication]\norvo = true\n");
  EXPECT_EQ(auth.capabilities.authentication, (AuthenticationCapabilities{true, false, false}));

  // An absent optional text and an empty one are different values.
  EXPECT_FALSE(read_ok("").request_url);
  EXPECT_EQ(read_ok("request_url = \"\"").request_url, std::optional<std::string>(""));
}

TEST(HookManifest, FormsThatRead) {
  // The top-level keys have to come before the first header, because TOML counts later keys as
  // part of that table. `huge` is 2^128 - 1, too large for 64 bits, and reads without error
  // because its key is skipped.
  HookManifest m = read_ok(R"(schema = 1
ID = "skipped: keys match case-sensitively"
Schema = "skipped too"
huge = 340282366920938463463374607431768211455
[unknown]
deep = [{ x = 1 }]
[[also_unknown]]
y = 2
[capabilities.extra]
z = 3
[capabilities.export]
targets = ["a"]
more = ["b"]
)");
  // `Schema` didn't replace the 1 from `schema`, and `ID` didn't set the id.
  EXPECT_EQ(m.schema, 1u);
  EXPECT_EQ(m.id, "");
  // The unknown table `capabilities.extra` and the unknown key `more` don't disturb the targets
  // next to them.
  EXPECT_EQ(m.capabilities.export_.targets, std::vector<std::string>{"a"});

  // Both forms may stand in one list, and each keeps its own form. An extra key in the detailed
  // one is skipped rather than making it fail to match.
  HookManifest perms =
      read_ok("permissions = [\"process.spawn\", { id = \"network.client\", reason = \"upload\", other = 1 }]\n");
  ASSERT_EQ(perms.permissions.size(), 2u);
  EXPECT_EQ(perms.permissions[0], Permission::plain("process.spawn"));
  EXPECT_EQ(perms.permissions[1], Permission::detailed({"network.client", "upload", false}));

  // In the array form the position decides the member: id, version, description, url. Missing ones
  // at the end take their defaults, as with ["steamcmd"], and a fifth element is ignored. An empty
  // array is refused, as the bad manifests show.
  HookManifest deps = read_ok("dependencies = [[\"steamcmd\"], [\"a\", \"1\", \"d\", \"u\", \"ignored\"]]\n");
  EXPECT_EQ(deps.dependencies, (std::vector<Dependency>{{"steamcmd", "", "", std::nullopt}, {"a", "1", "d", "u"}}));

  // A protocol that isn't given is 0, which the rules accept.
  EXPECT_EQ(read_ok("[export]\ncommand = \"bin/x\"\n").export_, (ExportCommand{"bin/x", {}, 0, {}, ""}));
  // An empty `[export]` still gives an export with default members. That isn't the same as no
  // export, and validate_hook_manifest refuses it for its empty command.
  EXPECT_EQ(read_ok("[export]\n").export_, ExportCommand{});
  // Three elements fill command, args and protocol; builds and builds_setting keep their defaults.
  EXPECT_EQ(read_ok("export = [\"bin/x\", [\"-v\"], 1]\n").export_, (ExportCommand{"bin/x", {"-v"}, 1, {}, ""}));
  // A date-time where a record stands counts as a table without its keys.
  EXPECT_EQ(read_ok("export = 1979-05-27T07:32:00Z\n").export_, ExportCommand{});
  // 4294967295 is 2^32 - 1, the largest value that fits. One more is refused among the bad
  // manifests, there for `protocol`.
  EXPECT_EQ(read_ok("schema = 4294967295").schema, 4294967295u);

  // Ids needn't be unique to read: both actions named "same" are kept, in the order written.
  HookManifest actions = read_ok(R"(
[[capabilities.publishing.actions]]
id = "same"
mode = "unsupported"
description = "first"
[[capabilities.publishing.actions]]
id = "same"
mode = { official-api = {} }
description = "second"
extra = "ignored"
)");
  EXPECT_EQ(actions.capabilities.publishing.actions,
            (std::vector<PublishingAction>{{"same", PublishingMode::Unsupported, "first"},
                                           {"same", PublishingMode::OfficialApi, "second"}}));
}

// Each report is compared in full, with its position, the quoted line, the carets and the final
// newline, so a change in wording or in a span fails here.
TEST(HookManifest, BadManifestsReportWhereAndWhy) {
  // Columns count from 1 and the carets cover the value at fault. In `schema = -1` the value
  // starts at column 10 and is two characters long, hence two carets. A missing field has no place
  // of its own, so the record is marked instead, which for a `[[...]]` table is its header. A
  // fault inside a mode's table is marked at the inner value: `[1]` at column 58, not the table at
  // 42.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"schema = -1",
       "hook.toml: TOML parse error at line 1, column 10\n  |\n1 | schema = -1\n  |          ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      {"schema = \"1\"",
       "hook.toml: TOML parse error at line 1, column 10\n  |\n1 | schema = \"1\"\n  |          ^^^\n"
       "invalid type: string \"1\", expected u32\n"},
      {"schema = 1.0",
       "hook.toml: TOML parse error at line 1, column 10\n  |\n1 | schema = 1.0\n  |          ^^^\n"
       "invalid type: floating point `1.0`, expected u32\n"},
      {"id = \"x\"\n[export]\nprotocol = 4294967296",
       "hook.toml: TOML parse error at line 3, column 12\n  |\n3 | protocol = 4294967296\n  |            ^^^^^^^^^^\n"
       "invalid value: integer `4294967296`, expected u32\n"},
      {"permissions = [1]",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | permissions = [1]\n  |                ^\n"
       "data did not match any variant of untagged enum Permission\n"},
      {"permissions = [[\"process.spawn\"]]",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | permissions = [[\"process.spawn\"]]\n"
       "  |                ^^^^^^^^^^^^^^^^^\n"
       "data did not match any variant of untagged enum Permission\n"},
      {"permissions = [{ reason = \"x\" }]",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | permissions = [{ reason = \"x\" }]\n"
       "  |                ^^^^^^^^^^^^^^^^\n"
       "data did not match any variant of untagged enum Permission\n"},
      {"permissions = [{ id = \"a\", sensitive = \"yes\" }]",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | permissions = [{ id = \"a\", sensitive = \"yes\" "
       "}]\n"
       "  |                ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "data did not match any variant of untagged enum Permission\n"},
      {"dependencies = [[]]",
       "hook.toml: TOML parse error at line 1, column 17\n  |\n1 | dependencies = [[]]\n  |                 ^^\n"
       "invalid length 0, expected struct Dependency with 4 elements\n"},
      {"[[optional_dependencies]]\ndescription = \"d\"\nurl = \"u\"",
       "hook.toml: TOML parse error at line 1, column 1\n  |\n1 | [[optional_dependencies]]\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^\nmissing field `id`\n"},
      {"dependencies = [1979-05-27]",
       "hook.toml: TOML parse error at line 1, column 17\n  |\n1 | dependencies = [1979-05-27]\n"
       "  |                 ^^^^^^^^^^\nmissing field `id`\n"},
      {"requirements = \"one\"",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | requirements = \"one\"\n  |                ^^^^^\n"
       "invalid type: string \"one\", expected a sequence\n"},
      {"platforms = [\"linux\", 2]",
       "hook.toml: TOML parse error at line 1, column 23\n  |\n1 | platforms = [\"linux\", 2]\n"
       "  |                       ^\ninvalid type: integer `2`, expected a string\n"},
      {"request_url = 1979-05-27",
       "hook.toml: TOML parse error at line 1, column 15\n  |\n1 | request_url = 1979-05-27\n"
       "  |               ^^^^^^^^^^\ninvalid type: map, expected a string\n"},
      {"export = \"bin/x\"",
       "hook.toml: TOML parse error at line 1, column 10\n  |\n1 | export = \"bin/x\"\n  |          ^^^^^^^\n"
       "invalid type: string \"bin/x\", expected struct ExportCommand\n"},
      {"capabilities = 1",
       "hook.toml: TOML parse error at line 1, column 16\n  |\n1 | capabilities = 1\n  |                ^\n"
       "invalid type: integer `1`, expected struct Capabilities\n"},
      {"capabilities.export.targets = \"steam\"",
       "hook.toml: TOML parse error at line 1, column 31\n  |\n1 | capabilities.export.targets = \"steam\"\n"
       "  |                               ^^^^^^^\ninvalid type: string \"steam\", expected a sequence\n"},
      {"[capabilities.authentication]\norvo = \"yes\"",
       "hook.toml: TOML parse error at line 2, column 8\n  |\n2 | orvo = \"yes\"\n  |        ^^^^^\n"
       "invalid type: string \"yes\", expected a boolean\n"},
      {"[[capabilities.publishing.actions]]\nid = \"r\"\nmode = \"Guided-Action\"\ndescription = \"d\"",
       "hook.toml: TOML parse error at line 3, column 8\n  |\n3 | mode = \"Guided-Action\"\n  |        "
       "^^^^^^^^^^^^^^^\n"
       "unknown variant `Guided-Action`, expected one of `official-api`, `official-command`, `local-preparation`, "
       "`guided-action`, `unsupported`\n"},
      {"[[capabilities.publishing.actions]]\nid = \"r\"\nmode = \"guided-action\"",
       "hook.toml: TOML parse error at line 1, column 1\n  |\n1 | [[capabilities.publishing.actions]]\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\nmissing field `description`\n"},
      {"capabilities.publishing.actions = [{ description = \"d\" }]",
       "hook.toml: TOML parse error at line 1, column 36\n  |\n1 | capabilities.publishing.actions = [{ description = "
       "\"d\" }]\n"
       "  |                                    ^^^^^^^^^^^^^^^^^^^^^\nmissing field `id`\n"},
      {"capabilities.publishing.actions = [[\"a\", \"unsupported\"]]",
       "hook.toml: TOML parse error at line 1, column 36\n  |\n1 | capabilities.publishing.actions = [[\"a\", "
       "\"unsupported\"]]\n"
       "  |                                    ^^^^^^^^^^^^^^^^^^^^\n"
       "invalid length 2, expected struct PublishingAction with 3 elements\n"},
      {"capabilities.publishing.actions = [[\"a\", 3, \"d\"]]",
       "hook.toml: TOML parse error at line 1, column 42\n  |\n1 | capabilities.publishing.actions = [[\"a\", 3, "
       "\"d\"]]\n"
       "  |                                          ^\nwanted string or table\n"},
      {"capabilities.publishing.actions = [[\"a\", {}, \"d\"]]",
       "hook.toml: TOML parse error at line 1, column 42\n  |\n1 | capabilities.publishing.actions = [[\"a\", {}, "
       "\"d\"]]\n"
       "  |                                          ^^\nwanted exactly 1 element, found 0 elements\n"},
      {"capabilities.publishing.actions = [[\"a\", { unsupported = [], official-api = [] }, \"d\"]]",
       "hook.toml: TOML parse error at line 1, column 42\n"
       "  |\n1 | capabilities.publishing.actions = [[\"a\", { unsupported = [], official-api = [] }, \"d\"]]\n"
       "  |                                          ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "wanted exactly 1 element, more than 1 element\n"},
      {"capabilities.publishing.actions = [[\"a\", { unsupported = [1] }, \"d\"]]",
       "hook.toml: TOML parse error at line 1, column 58\n"
       "  |\n1 | capabilities.publishing.actions = [[\"a\", { unsupported = [1] }, \"d\"]]\n"
       "  |                                                          ^^^\nexpected empty array\n"},
      {"capabilities.publishing.actions = [[\"a\", { unsupported = { x = 1 } }, \"d\"]]",
       "hook.toml: TOML parse error at line 1, column 58\n"
       "  |\n1 | capabilities.publishing.actions = [[\"a\", { unsupported = { x = 1 } }, \"d\"]]\n"
       "  |                                                          ^^^^^^^^^\nexpected empty table\n"},
      {"id = \"steam",
       "hook.toml: TOML parse error at line 1, column 6\n  |\n1 | id = \"steam\n  |      ^^^^^^\nunterminated "
       "string\n"},
  };
  // Uses EXPECT, so one wrong report doesn't hide the others, and prints the manifest text to tell
  // which case failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.report) << c.text;
}

// Takes one folder through three states: no file, a file that isn't UTF-8, and a file that is
// valid TOML with a wrong type.
TEST(HookManifest, LoadingReportsTheFileItRead) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("zem_hook_load_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since the first case relies
  // on hook.toml being absent.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // The folder exists and only the file is missing, so the report has to name the file and not the
  // folder.
  auto missing = load_hook_manifest(dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "reading " + (dir / "hook.toml").string() + ": No such file or directory");

  // E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence, and the quote after it
  // can't continue one. The stream is a temporary that closes at the end of the statement, so the
  // text is on disk before the load.
  std::ofstream(dir / "hook.toml") << "name = \"caf\xE9\"\n";
  auto latin1 = load_hook_manifest(dir);
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().to_string(),
            "reading " + (dir / "hook.toml").string() + ": stream did not contain valid UTF-8");

  // Opening the file again empties it, so nothing of the Latin-1 text remains. Now that the file
  // can be read, the report starts with the bare file name, where the two reading errors give the
  // full path.
  std::ofstream(dir / "hook.toml") << "schema = true\n";
  auto bad = load_hook_manifest(dir);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "hook.toml: TOML parse error at line 1, column 10\n  |\n1 | schema = true\n  |          ^^^^\n"
            "invalid type: boolean `true`, expected u32\n");
  // A failed ASSERT above returns before this line and leaves the folder behind; that is why the
  // test also clears it at the start.
  std::filesystem::remove_all(dir);
}

TEST(PublishingMode, NamesAndLabels) {
  const std::pair<PublishingMode, std::pair<const char*, const char*>> modes[] = {
      {PublishingMode::OfficialApi, {"official-api", "official API"}},
      {PublishingMode::OfficialCommand, {"official-command", "official tool"}},
      {PublishingMode::LocalPreparation, {"local-preparation", "prepared locally"}},
      {PublishingMode::GuidedAction, {"guided-action", "you finish it on the platform's site"}},
      {PublishingMode::Unsupported, {"unsupported", "not supported"}},
  };
  // Each mode is turned into its name and label, and the name is then read back to the same mode,
  // so both directions have to agree on the spelling. The label is for display and isn't read
  // back.
  for (const auto& [mode, texts] : modes) {
    EXPECT_EQ(publishing_mode_name(mode), texts.first);
    EXPECT_EQ(publishing_mode_label(mode), texts.second);
    EXPECT_EQ(publishing_mode_from_name(texts.first), mode);
  }
  // Only the capital letter differs from a valid name, which shows that case counts. The message
  // lists all five names in a fixed order.
  auto bad = publishing_mode_from_name("Unsupported");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "unknown variant `Unsupported`, expected one of `official-api`, `official-command`, "
            "`local-preparation`, `guided-action`, `unsupported`");
}
