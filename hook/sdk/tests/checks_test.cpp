// The rules a manifest meets before it is offered or installed, and the
// paths of a Hook folder.
#include <functional>

#include <gtest/gtest.h>

#include "zem_hook/manifest.hpp"

using namespace zem_hook;

namespace {

// A manifest that passes every rule.
HookManifest installable() {
  // Each case changes this manifest in one respect or two, so a failure can be traced to that
  // change. The exporter and the process.spawn permission belong together: dropping only the
  // permission breaks an install rule.
  HookManifest m;
  m.schema = 1;
  m.id = "my-hook_2";
  m.name = "My Hook";
  m.group = "console";
  m.access = "planned";
  m.version = "1.0.0";
  m.zem = ">=0.1.4";
  m.platforms = {"linux"};
  m.permissions = {Permission::plain("process.spawn")};
  m.export_ = ExportCommand{"bin/{target}/exporter", {}, 1, {"linux"}, ""};
  return m;
}

// Gives success a text of its own, so one string comparison covers both the passing and the
// failing cases.
std::string outcome(const zem::Result<void>& r) { return r ? "(ok)" : r.error().to_string(); }

}  // namespace

// Runs the same changed manifest through validate_hook_manifest and check_hook_manifest. Where the
// first expects "(ok)" and the second a message, the rule applies only to installing: a blank
// version is accepted by the basic rules and refused by the install rules.
TEST(HookRules, FirstFailingRuleInOrder) {
  struct Case {
    const char* what;
    // Changes a fresh manifest in place, so no case sees what another one did.
    std::function<void(HookManifest&)> change;
    const char* validate;  // basic rules
    const char* check;     // basic, then install rules
  } cases[] = {
      {"valid", [](HookManifest&) {}, "(ok)", "(ok)"},
      {"empty id before the empty name",
       [](HookManifest& m) {
         // Both fields break a rule, and the expected message is the one about the id, which fixes
         // the order of the two rules.
         m.id = "";
         m.name = "";
       },
       "Hook id must contain lowercase letters, digits, '-' or '_'",
       "Hook id must contain lowercase letters, digits, '-' or '_'"},
      {"capital letter", [](HookManifest& m) { m.id = "My-Hook"; },
       "Hook id must contain lowercase letters, digits, '-' or '_'",
       "Hook id must contain lowercase letters, digits, '-' or '_'"},
      {"dot", [](HookManifest& m) { m.id = "my.hook"; }, "Hook id must contain lowercase letters, digits, '-' or '_'",
       "Hook id must contain lowercase letters, digits, '-' or '_'"},
      {"letter outside ASCII", [](HookManifest& m) { m.id = "h\xC3\xA9llo"; },
       "Hook id must contain lowercase letters, digits, '-' or '_'",
       "Hook id must contain lowercase letters, digits, '-' or '_'"},
      {"bad id and schema 2: the basic rules come first",
       [](HookManifest& m) {
         // The schema number is an install rule, so even check_hook_manifest reports the id first.
         m.id = "Bad";
         m.schema = 2;
       },
       "Hook id must contain lowercase letters, digits, '-' or '_'",
       "Hook id must contain lowercase letters, digits, '-' or '_'"},
      // Moved in rather than assigned from a literal: g++ 12 at -O3 gives a
      // false -Wrestrict warning for a literal replacing a longer text.
      {"one-letter id", [](HookManifest& m) { m.id = std::string("a"); }, "(ok)", "(ok)"},
      {"name of spaces", [](HookManifest& m) { m.name = " \t\u3000"; }, "Hook name is required",
       "Hook name is required"},
      {"group in capitals", [](HookManifest& m) { m.group = "Desktop"; }, "unknown Hook group `Desktop`",
       "unknown Hook group `Desktop`"},
      {"no group", [](HookManifest& m) { m.group = ""; }, "unknown Hook group ``", "unknown Hook group ``"},
      {"access", [](HookManifest& m) { m.access = "closed"; }, "unknown Hook access `closed`",
       "unknown Hook access `closed`"},
      {"command outside", [](HookManifest& m) { m.export_->command = "../exporter"; },
       "a Hook's export command must be a program inside its folder",
       "a Hook's export command must be a program inside its folder"},
      {"empty command", [](HookManifest& m) { m.export_ = ExportCommand{}; },
       "a Hook's export command must be a program inside its folder",
       "a Hook's export command must be a program inside its folder"},
      {"protocol 0", [](HookManifest& m) { m.export_->protocol = 0; }, "(ok)", "(ok)"},
      {"protocol 2", [](HookManifest& m) { m.export_->protocol = 2; }, "Hook protocol 2 needs a newer Zem",
       "Hook protocol 2 needs a newer Zem"},
      {"build spelled as a platform",
       [](HookManifest& m) {
         // Builds and platforms spell the same system differently: `mac` is a build and `macos` a
         // platform. The case further down makes the opposite mistake.
         m.export_->builds = {"linux", "macos", "web"};
       },
       "unknown Zem build `macos`", "unknown Zem build `macos`"},
      {"config_schema outside", [](HookManifest& m) { m.config_schema = "/etc/schema.toml"; },
       "config_schema must be a file inside the Hook", "config_schema must be a file inside the Hook"},
      {"no schema", [](HookManifest& m) { m.schema = 0; }, "(ok)", "unsupported Hook manifest schema 0"},
      {"no version", [](HookManifest& m) { m.version = "  "; }, "(ok)",
       "Hook version and Zem compatibility are required"},
      {"no engine requirement", [](HookManifest& m) { m.zem = ""; }, "(ok)",
       "Hook version and Zem compatibility are required"},
      {"no platform", [](HookManifest& m) { m.platforms.clear(); }, "(ok)", "Hook must declare at least one platform"},
      {"platform spelled as a build",
       [](HookManifest& m) {
         // Two entries follow the good one, and the message names `mac`, the earlier of them.
         m.platforms = {"linux", "mac", "ios"};
       },
       "(ok)", "unknown Hook platform `mac`"},
      {"architectures",
       [](HookManifest& m) {
         // The accepted spelling is `aarch64`; `arm64` isn't taken as another name for it.
         m.architectures = {"x86_64", "arm64"};
       },
       "(ok)", "unknown Hook architecture `arm64`"},
      {"no architectures", [](HookManifest& m) { m.architectures.clear(); }, "(ok)", "(ok)"},
      {"permission",
       [](HookManifest& m) {
         // Added after process.spawn, so the search has to go past a known entry, and the id has
         // to be found inside the detailed form.
         m.permissions.push_back(Permission::detailed({"disk.format", "", true}));
       },
       "(ok)", "unknown Hook permission `disk.format`"},
      {"exporter without process.spawn", [](HookManifest& m) { m.permissions = {Permission::plain("project.read")}; },
       "(ok)", "a Hook with an exporter must declare the process.spawn permission"},
      {"process.spawn in its detailed form",
       [](HookManifest& m) {
         // The exporter rule goes by the id, so a detailed permission satisfies it as well as a
         // plain one.
         m.permissions = {Permission::detailed({"process.spawn", "runs tools", false})};
       },
       "(ok)", "(ok)"},
      {"no exporter needs no process.spawn",
       [](HookManifest& m) {
         // The export has to go too. With the exporter left in place, an empty permission list
         // would fail the process.spawn rule.
         m.export_.reset();
         m.permissions.clear();
       },
       "(ok)", "(ok)"},
  };
  for (const auto& c : cases) {
    HookManifest m = installable();
    c.change(m);
    // Kept so the last comparison can show that neither function altered the manifest, for example
    // by trimming a text or filling in a default.
    HookManifest before = m;
    EXPECT_EQ(outcome(validate_hook_manifest(m)), c.validate) << c.what;
    EXPECT_EQ(outcome(check_hook_manifest(m)), c.check) << c.what;
    EXPECT_EQ(m, before) << c.what;
  }
}

TEST(HookRules, EmptyManifestIsRefused) {
  auto m = parse_hook_manifest("");
  // Empty text is a readable manifest with default values, so the refusal has to come from the
  // check and not from the parser.
  ASSERT_TRUE(m);
  EXPECT_EQ(outcome(check_hook_manifest(*m)), "Hook id must contain lowercase letters, digits, '-' or '_'");
}

TEST(HookRules, PathsInsideTheHook) {
  // Every part between slashes must be a real name. "..." is one, while ".", ".." and an empty
  // part, as in "bin//x" or "bin/", are not. A leading slash, a colon and a backslash are refused
  // too, so Windows forms fail on every system.
  const std::pair<const char*, bool> cases[] = {
      {"bin/exporter", true}, {"...", true},         {"a/.../b", true},   {"{target}/x", true}, {"", false},
      {"/usr/bin/x", false},  {"./exporter", false}, {"bin/../x", false}, {"..", false},        {"bin//x", false},
      {"bin/", false},        {"C:x", false},        {"bin\\x", false},   {"bin/.", false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(is_path_inside(path), inside) << path;
}

TEST(HookRules, ExporterProgramForTarget) {
  // The target replaces each `{target}`, twice in "{target}/{target}". The cases add ".exe" only
  // for a Windows target and a command that contains the placeholder, and not when the name
  // already ends in ".exe". That test minds case, so "exporter.EXE" becomes "exporter.EXE.exe". An
  // empty target is still substituted, which leaves "bin//exporter".
  struct Case {
    const char* command;
    const char* target;
    const char* program;
  } cases[] = {
      {"bin/{target}/exporter", "windows-x86_64", "bin/windows-x86_64/exporter.exe"},
      {"{target}.exe", "windows-x86_64", "windows-x86_64.exe"},
      {"bin/exporter", "windows-x86_64", "bin/exporter"},
      {"{target}/{target}", "linux-x86_64", "linux-x86_64/linux-x86_64"},
      {"bin/{target}/exporter.EXE", "windows", "bin/windows/exporter.EXE.exe"},
      {"bin/{target}/exporter", "", "bin//exporter"},
  };
  for (const auto& c : cases) {
    ExportCommand command;
    command.command = c.command;
    EXPECT_EQ(export_program_for_target(command, c.target), c.program) << c.command << " " << c.target;
  }
  // The expected name is fixed, so this passes only on a 64-bit x86 Linux machine.
  EXPECT_EQ(hook_platform_name(), "linux-x86_64");
}

TEST(HookRules, FindUnknownEntries) {
  std::vector<Permission> permissions = {Permission::plain("editor.ui"), Permission::plain("project.write"),
                                         Permission::detailed({"network.server", "", false}),
                                         Permission::plain("bogus")};
  // The first two entries are known, so the search stops at the third and never gets to "bogus".
  // What comes back is the whole permission in its own form, not just the id.
  EXPECT_EQ(find_unknown_permission(permissions), Permission::detailed({"network.server", "", false}));
  EXPECT_FALSE(has_process_spawn(permissions));
  permissions.push_back(Permission::plain("process.spawn"));
  EXPECT_TRUE(has_process_spawn(permissions));
  // The span is made after the push_back, which may move the elements and would leave an earlier
  // span dangling. It covers only the two known entries, so nothing is found.
  EXPECT_EQ(find_unknown_permission(std::span<const Permission>(permissions).first(2)), std::nullopt);

  std::vector<std::string> architectures = {"aarch64", "x86_64", "X86_64", "arm64"};
  // Names are compared with case: "x86_64" passes, and "X86_64" is reported before "arm64" is
  // reached.
  EXPECT_EQ(find_unknown_architecture(architectures), "X86_64");
  std::vector<std::string> builds = {"windows", "mac", "linux"};
  EXPECT_EQ(find_unknown_build(builds), std::nullopt);
  // Added behind three accepted builds, so the result changes from none to this entry.
  builds.push_back("macos");
  EXPECT_EQ(find_unknown_build(builds), "macos");
}
