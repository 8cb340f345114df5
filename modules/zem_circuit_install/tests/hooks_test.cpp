/*
 * Runs Hook installs, listings, removals and compatibility checks against real folders under a
 * temporary home. The Hooks fixture writes a source folder, tars it, describes the bytes in a
 * release that carries their size, digest and usually a signature, and passes both to install_hook
 * as a registry's answer. The tests then compare what is on disk, the receipt and the exact
 * refusal text. The install folder is derived from environment variables, so these are set through
 * ScopedEnv before hook_install_dir is called.
 */
#include "zem_circuit_install/hooks.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

#include "zem_circuit_install/testing/packages.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_hook/manifest.hpp"

namespace zem_circuit_install {
namespace {
using namespace testing;
using zem::testing::TempDir;
namespace fs = std::filesystem;

// The refusal's text, or none when the check passes.
std::optional<std::string> reason_of(const zem::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().to_string();
}

// Builds the manifest text that serves both as the packaged hook.toml and as the source of the
// release's manifest. With `exporter` set, the process.spawn permission and the [export] table are
// added together.
std::string hook_toml(std::string_view id, std::string_view version, bool exporter,
                      std::string_view summary = "Ships it.") {
  // The id fills two placeholders, the id and the name, and the summary goes in before the version
  // although the parameters come the other way round.
  std::string t = fmt::format(
      "schema = 1\nid = \"{}\"\nname = \"Hook {}\"\nicon = \"H\"\ngroup = \"desktop\"\naccess = \"open\"\n"
      "summary = \"{}\"\nversion = \"{}\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\narchitectures = [\"x86_64\"]\n",
      id, id, summary, version);
  if (exporter) {
    t += "\n[[permissions]]\nid = \"process.spawn\"\nreason = \"Runs the exporter.\"\n";
    // `{target}` stays in the text as it is, because this string is appended and does not pass
    // through fmt::format.
    t += "\n[export]\ncommand = \"bin/{target}/exporter\"\nprotocol = 1\nbuilds = [\"linux\"]\n";
  }
  return t;
}

// The order of the members matters, since they are initialised as declared: `home` must exist
// before `xdg` points into it, and `xdg` must be set before `dir` is resolved. With `dir` moved
// up, the tests would work on the install folder of whoever runs them. Destruction goes the other
// way, so `xdg` ends before `home`.
struct Hooks {
  TempDir home{"zem-hooks"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").string()};
  fs::path dir = *hook_install_dir();
  Keypair key{"k1"};
  std::vector<zem_circuit::PublisherKey> keys{key.publisher_key()};
  // Meets the `>=0.1.0` that hook_toml writes, so an install in these tests is not refused over
  // the engine version.
  zem_semver::Version engine{0, 1, 5, {}, {}};
  int count = 0;

  struct Package {
    std::string bytes;
    zem_circuit::HookReleaseManifest release;
  };
  // `files` beside hook.toml; the release describes `toml` unless told.
  Package package(const std::string& toml, const std::map<std::string, std::string>& files,
                  const std::string& packaged_toml = "", bool sign = true) {
    // A new number for each call gives src-1, src-2 and so on, so a file of one package can't slip
    // into the next one built by the same fixture.
    fs::path src = home / ("src-" + std::to_string(++count));
    // Only the archive gets `packaged_toml`; the release below is still parsed from `toml`. That
    // lets a test make the two disagree while size, digest and signature all fit the bytes.
    write_file(src / "hook.toml", packaged_toml.empty() ? toml : packaged_toml);
    std::vector<std::string> names{"hook.toml"};
    for (const auto& [path, content] : files) {
      // The file is left at mode 0600, without an executable bit, so the 0755 that the install
      // test finds can't have come from the archive.
      write_file(src / path, content);
      ::chmod((src / path).c_str(), 0600);
      // Tar gets top-level names and walks folders itself: "bin/linux-x86_64/exporter" gives
      // "bin", and a path without a slash gives the whole path, as find returns npos. A name
      // already in the list is skipped, or tar would store the same folder twice.
      std::string top = path.substr(0, path.find('/'));
      if (std::find(names.begin(), names.end(), top) == names.end()) names.push_back(top);
    }
    Package p;
    p.bytes = gnu_tar(src, names, home.path());
    auto manifest = zem_hook::parse_hook_manifest(toml);
    // Throws instead of using ASSERT_TRUE, because the fatal GoogleTest macros return without a
    // value and so work only in void functions.
    if (!manifest) throw std::runtime_error(manifest.error().to_string());
    p.release.manifest = *manifest;
    p.release.package.file = "hook.tar.gz";
    p.release.package.size = p.bytes.size();
    p.release.package.sha256 = zem_circuit::sha256_hex(p.bytes);
    // Without signing, the key id and the signature keep their default values, while size and
    // digest are still right.
    if (sign) {
      p.release.package.key_id = key.key_id;
      // The message covers id, version and digest but not the other manifest fields, such as the
      // summary. A difference there has to be found by comparing the manifests.
      p.release.package.signature =
          key.sign(hook_signed_message(manifest->id, manifest->version, p.release.package.sha256));
    }
    return p;
  }
  // Asked as the Hook's listing record gave it: the id and version (the
  // release's own unless told), and the publisher with `with_keys`.
  zem::Result<void> install(const Package& p, std::span<const zem_circuit::PublisherKey> with_keys,
                            std::optional<std::pair<std::string, std::string>> id_version = std::nullopt) {
    // Filling in the release's own id and version makes the request agree with the release, so a
    // test that passes nothing gets past that comparison.
    if (!id_version) id_version.emplace(p.release.manifest.id, p.release.manifest.version);
    // The keys travel in the request's publisher, not in the release. A test can therefore change
    // which keys the registry is said to know without touching the signed package.
    const ReleaseRequest asked{
        id_version->first, id_version->second, {"acme", "Acme", false, false, {with_keys.begin(), with_keys.end()}}};
    return install_hook(dir, asked, p.release, p.bytes, "https://r.example/hook/x", engine, std::nullopt);
  }
  zem::Result<void> install(const Package& p) { return install(p, keys); }
};

// The path is the manifest's `bin/{target}/exporter` with linux-x86_64 as the target, so the tests
// using it expect to run on that platform.
const std::map<std::string, std::string> kExporter{{"bin/linux-x86_64/exporter", "#!/bin/sh\necho hi\n"}};

// Follows one Hook through its whole life: a first install, an update over it and the removal,
// with the receipt compared byte for byte.
TEST(HookInstall, InstallsAnExporterWithItsReceipt) {
  Hooks h;
  EXPECT_EQ(h.dir, h.home / "config/zem/hook");
  auto p = h.package(hook_toml("acme-steam", "1.2.0", true), kExporter);
  auto before = std::chrono::system_clock::now();
  // The streamed text is evaluated only when the assertion fails, so a passing run installs just
  // once.
  ASSERT_TRUE(h.install(p)) << h.install(p).error().to_string();
  auto after = std::chrono::system_clock::now();

  struct stat st {};
  ASSERT_EQ(::lstat((h.dir / "acme-steam/bin/linux-x86_64/exporter").c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of them may be
  // set. lstat does not follow links, so a symlink in place of the exporter would be noticed too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  std::string receipt = read_file(h.dir / "acme-steam/.zem-hook.json");
  auto parsed = zem_circuit::read_hook_receipt_json(receipt);
  ASSERT_TRUE(parsed);
  // Cuts to whole seconds, the unit of `installed_at`. Both ends of the range are cut the same
  // way, so the comparison holds even when the whole install falls within one second.
  auto secs = [](auto t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  EXPECT_GE(parsed->installed_at, secs(before));
  EXPECT_LE(parsed->installed_at, secs(after));
  std::string golden = read_file(fs::path(ZEM_TEST_DATA) / "hook_receipt.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  // The digest and the time differ from run to run, so they are put into the expected text here.
  // The lengths 8 and 14 are those of the two markers, including their @ signs.
  golden.replace(golden.find("@SHA256@"), 8, p.release.package.sha256);
  golden.replace(golden.find("@INSTALLED_AT@"), 14, std::to_string(parsed->installed_at));
  EXPECT_EQ(receipt, golden);

  // An update replaces the folder; nothing staged is left beside it.
  auto update = h.package(hook_toml("acme-steam", "1.3.0", true), kExporter);
  ASSERT_TRUE(h.install(update));
  EXPECT_EQ(read_hook_receipt(h.dir / "acme-steam")->version, "1.3.0");
  // directory_iterator also returns names that start with a dot, so a hidden staging folder left
  // behind would show up in this list.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(h.dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"acme-steam"});

  ASSERT_TRUE(uninstall_hook(h.dir, "acme-steam"));
  EXPECT_FALSE(fs::exists(h.dir / "acme-steam"));
}

// Checks that the installer and the export registry settle on the same folder when XDG_CONFIG_HOME
// is set but empty: both must fall back to .config under HOME.
TEST(HookInstall, AnInstalledHookIsListedWhenTheConfigVariableIsEmpty) {
  Hooks h;
  ScopedEnv empty("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", h.home.path().string());
  // The fixture resolved `dir` while its own XDG_CONFIG_HOME was in force, so it has to be
  // resolved again after the variables change.
  h.dir = *hook_install_dir();
  EXPECT_EQ(h.dir, h.home / ".config/zem/hook");
  ASSERT_TRUE(h.install(h.package(hook_toml("acme-listed", "1.0.0", true), kExporter)));
  // The reload makes the registry look at the folder as it is after the install. The one at the
  // end does the same after the removal, so the card does not linger for later tests in this
  // process.
  zem_export_security::reload_hook_registry();
  auto card = zem_export_security::registry_card("acme-listed");
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->exporter);
  EXPECT_EQ(card->exporter->folder, h.dir / "acme-listed");
  ASSERT_TRUE(uninstall_hook(h.dir, "acme-listed"));
  zem_export_security::reload_hook_registry();
}

// Sends packages that each break one rule through the same install folder and expects the matching
// refusal, with nothing left on disk.
TEST(HookInstall, RefusesBadPackagesAndLeavesNothingStaged) {
  Hooks h;
  const std::string toml = hook_toml("acme-web", "1.0.0", true);
  // Its key id is k2 while the releases name k1, so the lookup by id already fails and no
  // signature comparison is needed.
  Keypair stranger("k2");
  struct Case {
    std::string name;
    Hooks::Package package;
    std::vector<zem_circuit::PublisherKey> keys;
    // Empty for the missing exporter, where only the start of the text is compared because the
    // rest gives the underlying cause.
    std::string message;
    std::optional<std::pair<std::string, std::string>> asked{};  // none: the release's own id and version
  };
  auto unsigned_exporter = h.package(toml, kExporter, "", false);
  // A file below bin/linux-x86_64/exporter turns the exporter's path into a folder. The case with
  // another summary keeps id and version equal, so only a comparison of the whole manifest can
  // catch it.
  std::vector<Case> cases = {
      {"missing exporter", h.package(toml, {{"bin/readme", "x"}}), h.keys, ""},
      {"exporter is a folder", h.package(toml, {{"bin/linux-x86_64/exporter/inner", "x"}}), h.keys,
       "the exporter is not a regular file"},
      {"other id in the package", h.package(toml, kExporter, hook_toml("acme-other", "1.0.0", true)), h.keys,
       "the package contains acme-other 1.0.0, not acme-web 1.0.0"},
      {"other summary in the package", h.package(toml, kExporter, hook_toml("acme-web", "1.0.0", true, "Else.")),
       h.keys, "the package's hook.toml doesn't match its release manifest"},
      {"unsigned exporter", unsigned_exporter, {}, "Hooks with an exporter must be signed by their publisher"},
      {"signed, no keys", h.package(toml, kExporter), {}, "the registry has no signing key for this Hook's publisher"},
      {"another publisher's key", h.package(toml, kExporter), {stranger.publisher_key()}, "unknown signing key k1"},
      // The registry answered with another Hook's release, or another version,
      // than the one asked for (its signature checks out).
      {"another Hook's release", h.package(toml, kExporter), h.keys,
       "the registry sent acme-web 1.0.0 when acme-steam 1.0.0 was asked for",
       std::pair<std::string, std::string>{"acme-steam", "1.0.0"}},
      {"another version", h.package(toml, kExporter), h.keys,
       "the registry sent acme-web 1.0.0 when acme-web 2.0.0 was asked for",
       std::pair<std::string, std::string>{"acme-web", "2.0.0"}},
  };
  for (const Case& c : cases) {
    auto r = h.install(c.package, c.keys, c.asked);
    ASSERT_FALSE(r) << c.name;
    if (c.message.empty())
      EXPECT_TRUE(r.error().to_string().starts_with("Hook acme-web has no exporter for this computer: "))
          << r.error().to_string();
    else
      EXPECT_EQ(r.error().to_string(), c.message) << c.name;
    // Either the install folder was never made or it is empty, hidden names included. The cases
    // share it, so the check runs inside the loop and names the case that left something.
    EXPECT_TRUE(!fs::exists(h.dir) || fs::is_empty(h.dir)) << c.name;
  }
  // Without an exporter, an unsigned release of a publisher with no keys installs.
  auto plain = h.package(hook_toml("acme-notes", "0.1.0", false), {}, "", false);
  EXPECT_TRUE(h.install(plain, {}));
}

// A Hook counts as installed by Zem only if it has a receipt. Without one it is still listed, but
// both replacing and removing it are refused.
TEST(HookInstall, HookCopiedByHandIsListedButNeverReplacedOrRemoved) {
  Hooks h;
  write_file(h.dir / "handmade/hook.toml", hook_toml("handmade", "0.0.1", false));
  // The folder name and the manifest's id differ here, and the listing below leaves such a folder
  // out.
  write_file(h.dir / "misnamed/hook.toml", hook_toml("other-id", "0.0.1", false));
  // Stands in for the leftover of an interrupted update. The install of acme-a must succeed
  // although this name is already taken.
  write_file(h.dir / ".acme-a.old/hook.toml", hook_toml("acme-a", "0.0.1", false));
  write_file(h.dir / "loose-file", "x");
  ASSERT_TRUE(h.install(h.package(hook_toml("acme-a", "2.0.0", false), {})));
  // The install may already have cleared the leftover; remove_all accepts a missing path. It is
  // then written again, so the listing has one to pass over.
  fs::remove_all(h.dir / ".acme-a.old");
  write_file(h.dir / ".acme-a.old/hook.toml", hook_toml("acme-a", "0.0.1", false));

  // The folder now holds acme-a, handmade, misnamed, a hidden leftover and a loose file. Just the
  // first two qualify, and the indexes below rely on acme-a coming before handmade.
  auto listed = list_installed_hooks(h.dir);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].manifest.id, "acme-a");
  EXPECT_TRUE(listed[0].receipt);
  EXPECT_EQ(listed[1].manifest.id, "handmade");
  EXPECT_FALSE(listed[1].receipt);

  auto before = snapshot(h.dir / "handmade");
  auto replace = h.install(h.package(hook_toml("handmade", "0.0.2", false), {}));
  ASSERT_FALSE(replace);
  EXPECT_EQ(replace.error().to_string(),
            "handmade was installed by hand; Zem won't replace it. Move " + (h.dir / "handmade").string() + " first.");
  auto remove = uninstall_hook(h.dir, "handmade");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().to_string(),
            "handmade was installed by hand; remove " + (h.dir / "handmade").string() + " yourself");
  EXPECT_EQ(snapshot(h.dir / "handmade"), before);

  // Three kinds of bad id with three different refusals: one that climbs out of the folder, one
  // that is a proper relative path but not an id, and one that is well formed but has no folder.
  const std::pair<std::string, std::string> refused[] = {
      {"../config", "must not use . or .. or a drive"},
      {"a/b", "not a Hook id: a/b"},
      {"nothing-here", "nothing-here is not installed"},
  };
  // Covers the whole temporary home and not just the install folder, because "../config" would
  // lead to a place beside that folder.
  auto all_before = snapshot(h.home.path());
  for (const auto& [id, message] : refused) {
    auto r = uninstall_hook(h.dir, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().to_string(), message) << id;
  }
  EXPECT_EQ(snapshot(h.home.path()), all_before);
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_installed_hooks(h.home / "no-such-folder").empty());
}

// Checks the compatibility rules without installing anything, then how the install folder follows
// from the two environment variables.
TEST(HookInstall, CompatibilityAndFolder) {
  auto manifest = *zem_hook::parse_hook_manifest(hook_toml("acme-x", "1.0.0", false));
  zem_semver::Version engine{0, 1, 5, {}, {}};
  struct Case {
    std::string zem, hook_manager;
    std::vector<std::string> platforms, architectures;
    std::optional<zem_semver::Version> manager;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {">=0.1.0", "", {"linux"}, {"x86_64"}, std::nullopt, std::nullopt},
      {">=0.2.0", "", {"linux"}, {"x86_64"}, std::nullopt, "needs Zem >=0.2.0 (this is 0.1.5)"},
      {"not a req", "", {"linux"}, {"x86_64"}, std::nullopt, "has an unreadable Zem requirement `not a req`"},
      {">=0.1.0", ">=9", {"linux"}, {"x86_64"}, std::nullopt, std::nullopt},
      {">=0.1.0",
       ">=9",
       {"linux"},
       {"x86_64"},
       zem_semver::Version{1, 0, 0, {}, {}},
       "needs Hook Manager >=9 (installed: 1.0.0)"},
      {">=0.1.0", "??", {"linux"}, {"x86_64"}, std::nullopt, "has an unreadable Hook Manager requirement `??`"},
      {">=0.1.0", "", {"windows", "macos"}, {"x86_64"}, std::nullopt, "doesn't run on linux (supports windows, macos)"},
      {">=0.1.0", "", {"linux"}, {"aarch64"}, std::nullopt, "doesn't run on x86_64 (supports aarch64)"},
  };
  for (const Case& c : cases) {
    // One parsed manifest serves all the cases, so the four fields that vary must be set anew in
    // each round, or a value would carry over from the case before.
    manifest.zem = c.zem;
    manifest.hook_manager = c.hook_manager;
    manifest.platforms = c.platforms;
    manifest.architectures = c.architectures;
    EXPECT_EQ(reason_of(check_hook_compatibility(manifest, engine, c.manager)), c.reason)
        << c.zem << " " << c.hook_manager;
  }
  {
    // nullopt removes the variable, unlike the empty string used in the listing test. The block
    // ends both overrides before the next pair is set up.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(hook_install_dir(), fs::path("/home/someone/.config/zem/hook"));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // With neither variable there is no folder at all, rather than a path relative to the working
  // directory.
  EXPECT_FALSE(hook_install_dir());
}

}  // namespace
}  // namespace zem_circuit_install
