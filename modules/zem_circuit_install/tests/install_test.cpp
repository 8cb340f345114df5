/*
 * Drives installs of Circuits into a temporary project, then the check that native code must pass
 * before use. An install touches the project's circuits folder, its circuits.lock and, for native
 * Circuits, a store of publisher keys outside the project. Many tests take a snapshot, provoke a
 * failure at a chosen step and compare both the message and the snapshot, so a late failure must
 * undo the earlier steps. Simple cases use the project's install helper; those that need to vary
 * bytes, release or request separately call install_circuit_release.
 */
#include "zem_circuit_install/install.hpp"

#include <stdlib.h>

#include "zem_base/testing/file_size_limit.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/native.hpp"
#include "zem_circuit_install/testing/packages.hpp"

namespace zem_circuit_install {
namespace {
using namespace testing;
using zem::testing::TempDir;
namespace fs = std::filesystem;

// A project of these tests, whose native Circuits carry the test library.
struct Project : CircuitProject {
  Project() : CircuitProject(ZEM_TEST_NATIVE_LIBRARY) {}
};

// Version 1.0.0 is installed first, so each refused package is an update that has something to
// damage: the installed files, the lock and the recorded keys.
TEST(InstallCircuit, HostilePackagesLeaveTheProjectAsItWas) {
  Project p;
  const std::string v1 = circuit_toml("acme.tools", "1.0.0", true);
  ASSERT_TRUE(p.install(v1, true));
  const std::string v2 = circuit_toml("acme.tools", "1.1.0", true);
  // Signs whatever bytes it is given, so the hostile archives below have a matching size, digest
  // and signature. Their refusal has to come from the unpacking rules.
  auto signed_release = [&](const std::string& bytes) { return release_for(v2, bytes, &p.key); };
  auto valid = p.package(v2, true);

  std::vector<RawEntry> many;
  // One entry over the limit of 20,000. The padded names f00000 to f20000 are all different, so
  // the count is what gets refused and not a repeated name.
  for (int i = 0; i < 20'001; ++i) many.push_back({fmt::format("f{:05}", i), '0'});
  struct Case {
    std::string name;
    std::string bytes;
    zem_circuit::ReleaseManifest release;
    std::string message;
    std::optional<ReleaseRequest> asked{};  // none: the release's own
  };
  // These nine start with empty bytes and an empty release, which the loop below fills in from
  // `bodies` by index. The two lists must keep the same order and length.
  std::vector<Case> cases = {
      {"climbs out", "", {}, "package entry ../x: must not use . or .. or a drive"},
      {"absolute", "", {}, "package entry /a: must be a relative path with / separators"},
      {"backslash", "", {}, "package entry a\\b: must be a relative path with / separators"},
      {"./ prefix", "", {}, "package entry ./: must not use . or .. or a drive"},
      {"symlink", "", {}, "package entry lib is a Symlink; only files and folders are allowed"},
      {"hardlink", "", {}, "package entry b is a Link; only files and folders are allowed"},
      {"fifo", "", {}, "package entry p is a Fifo; only files and folders are allowed"},
      {"20,001 entries", "", {}, "package has more than 20000 files"},
      {"1 GiB + 1 declared", "", {}, "package unpacks to more than 1024 MB"},
  };
  // The second field is the tar type flag: 0 is a file, 1 a hard link, 2 a symlink, 5 a folder and
  // 6 a FIFO. The last entry only declares 1 GiB + 1 byte in its header and carries no content, so
  // the limit can be tested with a tiny archive.
  const std::vector<std::vector<RawEntry>> bodies = {
      {{"../x", '0', "evil"}},
      {{"/a", '0', "evil"}},
      {{"a\\b", '0', "x"}},
      {{"./", '5'}, {"./circuit.toml", '0', v2}},
      {{"circuit.toml", '0', v2}, {"lib", '2', "", 0, "/usr/lib"}},
      {{"circuit.toml", '0', v2}, {"b", '1', "", 0, "circuit.toml"}},
      {{"p", '6'}},
      many,
      {{"big", '0', "", (std::uint64_t(1) << 30) + 1}},
  };
  // Runs before further cases are appended, while the indexes of `cases` and `bodies` still line
  // up.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    cases[i].bytes = raw_package(bodies[i]);
    cases[i].release = signed_release(cases[i].bytes);
  }
  // Changes one thing in a copy of the good bytes and release. The original must stay intact,
  // because the end of the test installs it.
  auto with = [&](auto change) {
    auto copy = valid;
    change(copy.first, copy.second);
    return copy;
  };
  auto wrong_size = with([](auto&, auto& r) { r.package.size -= 1; });
  cases.push_back(
      {"wrong size", wrong_size.first, wrong_size.second,
       fmt::format("the download is {} bytes but the release says {}", valid.first.size(), valid.first.size() - 1)});
  // Flipping a bit keeps the length, so the package gets past the size check and fails on its
  // digest.
  auto flipped = with([](auto& b, auto&) { b[b.size() / 3] = static_cast<char>(b[b.size() / 3] ^ 0x20); });
  cases.push_back({"flipped byte", flipped.first, flipped.second,
                   fmt::format("checksum mismatch: expected {}, got {}. The download is damaged or was changed.",
                               valid.second.package.sha256, zem_circuit::sha256_hex(flipped.first))});
  auto unsigned_native = with([](auto&, auto& r) { r.package.signature.reset(); });
  cases.push_back({"unsigned native", unsigned_native.first, unsigned_native.second,
                   "native Circuit releases must be signed by their publisher"});
  auto unknown_key = with([](auto&, auto& r) { r.package.key_id = "k7"; });
  cases.push_back({"unknown key id", unknown_key.first, unknown_key.second, "unknown signing key k7"});
  // The digest and the key are right and just the last byte of the signed message is missing,
  // which shows that the final line feed is part of what is signed.
  auto no_final_lf = with([&](auto& b, auto& r) {
    std::string m = circuit_signed_message("acme.tools", "1.1.0", zem_circuit::sha256_hex(b));
    r.package.signature = p.key.sign(m.substr(0, m.size() - 1));
  });
  cases.push_back({"signature without the final line feed", no_final_lf.first, no_final_lf.second,
                   "signature check failed: this package was not signed by its publisher: signature error: "
                   "Verification equation was not satisfied"});
  std::string other_description = v2;
  // 15 is the length of "A test Circuit.". Id and version stay as they are, so nothing but the
  // description separates the packaged manifest from the release's.
  other_description.replace(other_description.find("A test Circuit."), 15, "Another text.");
  auto differing = p.package(v2, true, other_description);
  cases.push_back({"differing package manifest", differing.first, differing.second,
                   "the package's circuit.toml doesn't match the published release"});
  // A registry that answers with another release than the one asked for, or
  // lends another publisher's keys (here ones that would verify the package).
  auto asked_for = [&](std::string id, std::string version, std::string publisher) {
    return ReleaseRequest{std::move(id), std::move(version), {publisher, publisher, false, false, p.keys}};
  };
  cases.push_back({"another Circuit's release", valid.first, valid.second,
                   "the registry sent acme.tools 1.1.0 when acme.other 1.1.0 was asked for",
                   asked_for("acme.other", "1.1.0", "acme")});
  cases.push_back({"another version", valid.first, valid.second,
                   "the registry sent acme.tools 1.1.0 when acme.tools 1.2.0 was asked for",
                   asked_for("acme.tools", "1.2.0", "acme")});
  cases.push_back({"another publisher's keys", valid.first, valid.second,
                   "the keys of publisher mallory can't vouch for a release of acme",
                   asked_for("acme.tools", "1.1.0", "mallory")});

  auto before = snapshot(p.project.path());
  // The key store lies in the config folder and not in the project, so the project snapshot does
  // not cover it.
  auto keys_before = read_file(p.home / "config/zem/native-keys.json");
  for (const Case& c : cases) {
    // A case without a request of its own asks for exactly what its release contains, so the
    // comparison of request and release passes and a later check must refuse.
    auto r =
        install_circuit_release(p.project.path(), c.asked.value_or(p.asked(c.release)), c.release, c.bytes, "test");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.message) << c.name;
    EXPECT_EQ(snapshot(p.project.path()), before) << c.name;
  }
  EXPECT_EQ(read_file(p.home / "config/zem/native-keys.json"), keys_before);
  // The valid update still goes through afterwards.
  ASSERT_TRUE(install_circuit_release(p.project.path(), p.asked(valid.second), valid.second, valid.first, "test"));
  EXPECT_EQ(zem_circuit::read_circuits_lock(p.project.path())->circuit[0].version, "1.1.0");
}

// Covers two rules: a folder that the lock does not know belongs to the user and is left alone,
// and an update keeps the user's choice to disable a Circuit.
TEST(InstallCircuit, ReplacesOnlyWhatItInstalledAndKeepsTheEnabledFlag) {
  Project p;
  const std::string v1 = circuit_toml("acme.tools", "1.0.0", false);
  write_file(p.project / "circuits/acme.tools/mine.txt", "hand made");
  auto refused = p.install(v1, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            (p.project / "circuits/acme.tools").string() +
                " exists but Zem didn't install it, so Zem won't replace it. Move that folder first.");
  EXPECT_EQ(read_file(p.project / "circuits/acme.tools/mine.txt"), "hand made");
  // The user's folder must go first; the install below would be refused for the same reason again.
  fs::remove_all(p.project / "circuits/acme.tools");

  ASSERT_TRUE(p.install(v1, false));
  ASSERT_TRUE(zem_circuit::set_circuit_enabled(p.project.path(), "acme.tools", false));
  // The flag was set on the 1.0.0 entry, and the update writes an entry for 1.0.1, so the flag has
  // to be carried over.
  ASSERT_TRUE(p.install(circuit_toml("acme.tools", "1.0.1", false), false));
  auto lock = zem_circuit::read_circuits_lock(p.project.path());
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->circuit[0].version, "1.0.1");
  EXPECT_FALSE(lock->circuit[0].enabled);
  EXPECT_FALSE(fs::exists(p.project / "circuits/.staging"));
  // Without native entries a .zem-native folder is just a folder.
  EXPECT_FALSE(fs::exists(p.project / "circuits/acme.tools/.zem-native"));
}

// The lock made larger than any file of the test packages (by another
// Circuit's entry), so that under this limit on file sizes the lock's write
// alone fails: after the swap, where no name can be put in its way.
constexpr rlim_t kBelowTheLock = rlim_t{1} << 20;
// Returns void because ASSERT_TRUE needs that. A failure in here ends only this function, and the
// calling test goes on.
void enlarge_lock(const fs::path& project) {
  auto lock = zem_circuit::read_circuits_lock(project);
  ASSERT_TRUE(lock) << lock.error().to_string();
  // The filler is 2 MiB against a limit of 1 MiB, so any rewrite of the lock that keeps this entry
  // must hit the limit.
  zem_circuit::put_locked_entry(*lock, {"acme.other", "1.0.0", "00", std::string(2 * kBelowTheLock, 'x'), true});
  ASSERT_TRUE(zem_circuit::write_circuits_lock(*lock, project));
}

// Covers the point where the new folder is already in place but the lock can't be written: the old
// folder has to come back, so that folder and lock agree again.
TEST(InstallCircuit, AFailedLockWriteRestoresThePreviousVersion) {
  Project p;
  ASSERT_TRUE(p.install(circuit_toml("acme.tools", "1.0.0", false), false));
  enlarge_lock(p.project.path());
  // Taken after the lock was enlarged, so the large lock is part of the state that must survive.
  auto before = snapshot(p.project.path());
  zem::Result<void> r;
  {
    // The limit holds for the whole process, so the block ends it before the assertions run. `r`
    // is declared outside to outlive it.
    zem::testing::FileSizeLimit limit(kBelowTheLock);
    r = p.install(circuit_toml("acme.tools", "2.0.0", false), false);
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("writing circuits.lock: ")) << r.error().to_string();
  // This is the system's text for EFBIG. It shows that the file size limit caused the failure and
  // not some other write error.
  EXPECT_NE(r.error().to_string().find("File too large"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(snapshot(p.project.path()), before);
}

// Fails the install at two successive steps, the lock write and then the recording of keys. A key
// recorded too early would let this computer vouch for code whose install was undone.
TEST(InstallCircuit, PublisherKeysAreTrustedOnlyAfterTheInstallStands) {
  Project p;
  const fs::path store = p.home / "config/zem/native-keys.json";
  // The lock write fails after the swap: no key is recorded.
  enlarge_lock(p.project.path());
  {
    zem::testing::FileSizeLimit limit(kBelowTheLock);
    ASSERT_FALSE(p.install(circuit_toml("acme.tools", "1.0.0", true), true));
  }
  EXPECT_FALSE(fs::exists(store));
  // There was no earlier version here, so undoing the install means removing the folder and not
  // restoring one.
  EXPECT_FALSE(fs::exists(p.project / "circuits/acme.tools"));

  // Recording the keys fails: the install is undone, lock included.
  fs::create_directories(store / "blocker");
  // A folder with something in it now stands where the key file belongs, so no file can be written
  // there or renamed over it. The size limit is gone, so the lock write succeeds and the failure
  // moves on to the keys.
  auto before = snapshot(p.project.path());
  auto r = p.install(circuit_toml("acme.tools", "1.0.0", true), true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("recording the publisher's keys: ")) << r.error().to_string();
  EXPECT_EQ(snapshot(p.project.path()), before);
  fs::remove_all(store);

  ASSERT_TRUE(p.install(circuit_toml("acme.tools", "1.0.0", true), true));
  EXPECT_NE(read_file(store).find(p.keys[0].public_key), std::string::npos);
}

// Tries a link at the staging folder and one at the circuits folder itself. Following either would
// let an install write or delete outside the project.
TEST(InstallCircuit, LinkedFoldersInTheProjectAreRefused) {
  for (const char* linked : {"circuits/.staging", "circuits"}) {
    SCOPED_TRACE(linked);
    Project p;
    TempDir outside{"zem-outside"};
    // Gives the folder behind the link some content, so the snapshot comparison notices a deletion
    // as well as a new file.
    write_file(outside / "acme.tools.new/keep.txt", "mine");
    // Makes the folder that is to hold the link: circuits for the first name, and the project
    // itself, which is already there, for the second.
    fs::create_directories((p.project / linked).parent_path());
    fs::create_directory_symlink(outside.path(), p.project / linked);
    auto before = snapshot(outside.path());
    auto r = p.install(circuit_toml("acme.tools", "1.0.0", false), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              (p.project / linked).string() + " is a link; Circuits are only installed into real folders");
    EXPECT_EQ(snapshot(outside.path()), before);
    EXPECT_TRUE(fs::is_symlink(p.project / linked));
  }
}

// Dependencies are checked in both directions: a new Circuit needs what it depends on, and an
// update must not break a Circuit that is already installed.
TEST(InstallCircuit, DependenciesAreResolvedAgainstTheProject) {
  Project p;
  const std::string base = circuit_toml("acme.core", "1.0.0", false);
  // `^1.0` accepts 1.0.0 but not 2.0.0, which the update of acme.core below relies on.
  const std::string app = circuit_toml("acme.app", "1.0.0", false, "", "\"acme.core\" = \"^1.0\"\n");
  auto missing = p.install(app, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Test acme.app needs the Circuit acme.core (^1.0). Install it first.");

  ASSERT_TRUE(p.install(base, false));
  ASSERT_TRUE(zem_circuit::set_circuit_enabled(p.project.path(), "acme.core", false));
  ASSERT_TRUE(p.install(app, false)) << "a disabled dependency still counts";

  auto breaking = p.install(circuit_toml("acme.core", "2.0.0", false), false);
  ASSERT_FALSE(breaking);
  EXPECT_EQ(breaking.error().to_string(), "Test acme.app needs acme.core ^1.0; 2.0.0 would break it");

  std::string windows_only = circuit_toml("acme.win", "1.0.0", false);
  // 9 is the length of the text ["linux"], brackets and quotes included.
  windows_only.replace(windows_only.find("[\"linux\"]"), 9, "[\"windows\"]");
  auto platform = p.install(windows_only, false);
  ASSERT_FALSE(platform);
  EXPECT_TRUE(platform.error().to_string().starts_with("Test acme.win 1.0.0 ")) << platform.error().to_string();
}

// Breaks one condition at a time on an installed native Circuit and repairs it before the next, so
// each message can be traced to a single cause.
TEST(NativeCheck, RefusesWhatThisComputerNeverVouchedFor) {
  Project p;
  // Has to come before the first check: the end of the test lists p.tmp to find temporary copies
  // that were not removed.
  p.private_tmp();
  ASSERT_TRUE(p.install(circuit_toml("acme.tools", "1.0.0", true), true));
  ASSERT_TRUE(check_native_circuit(p.project.path(), "acme.tools"));
  const fs::path kept = p.project / "circuits/acme.tools/.zem-native";

  // Another user opening the same project (its own settings folder) has
  // never installed this publisher's key: the project's receipt alone
  // does not vouch for native code.
  {
    TempDir other("zem-other-home");
    // Points to another settings folder, so the key store of the first user is out of sight. The
    // override ends with the block, since the checks below need that store again.
    ScopedEnv xdg("XDG_CONFIG_HOME", (other / "config").string());
    auto r = check_native_circuit(p.project.path(), "acme.tools");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "the publisher key k1 of acme.tools was never installed on this computer; install the Circuit from "
              "the registry first");
  }
  // Files of the installed folder other than circuit.toml do not matter:
  // the library comes from the verified copy.
  write_file(p.project / "circuits/acme.tools/lib/editor.so", "tampered");
  EXPECT_TRUE(check_native_circuit(p.project.path(), "acme.tools"));

  std::string package = read_file(kept / "package.zemcircuit");
  std::string flipped = package;
  // One flipped bit keeps the file's length, so the digest is what gives the change away.
  flipped[100] = static_cast<char>(flipped[100] ^ 1);
  write_file(kept / "package.zemcircuit", flipped);
  auto damaged = check_native_circuit(p.project.path(), "acme.tools");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().to_string().starts_with("checksum mismatch: expected ")) << damaged.error().to_string();
  write_file(kept / "package.zemcircuit", package);

  std::string receipt = read_file(kept / "receipt.json");
  // Whitespace after a JSON value is allowed, so the receipt would still parse. The refusal comes
  // from the extra 1 MiB alone.
  write_file(kept / "receipt.json", receipt + std::string(1 << 20, ' '));
  auto big = check_native_circuit(p.project.path(), "acme.tools");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(),
            "reading native receipt: " + (kept / "receipt.json").string() + " exceeds the size limit");
  write_file(kept / "receipt.json", receipt);

  auto lock = zem_circuit::read_circuits_lock(p.project.path());
  // `lock` keeps the entry as installed and the changes go into the copy, so the entry can be
  // restored below.
  auto changed = *lock;
  changed.circuit[0].version = "1.0.1";
  ASSERT_TRUE(zem_circuit::write_circuits_lock(changed, p.project.path()));
  auto mismatch = check_native_circuit(p.project.path(), "acme.tools");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "installed Circuit does not match the lockfile");
  changed.circuit[0] = lock->circuit[0];
  // Digests are compared without regard to letter case, so this lock still matches. It also stays
  // in place for the next step, which then differs only in the enabled flag.
  for (char& c : changed.circuit[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(zem_circuit::write_circuits_lock(changed, p.project.path()));
  EXPECT_TRUE(check_native_circuit(p.project.path(), "acme.tools")) << "an uppercase digest in the lock matches";

  ASSERT_TRUE(zem_circuit::set_circuit_enabled(p.project.path(), "acme.tools", false));
  auto disabled = check_native_circuit(p.project.path(), "acme.tools");
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().to_string(), "Circuit is disabled");
  auto absent = check_native_circuit(p.project.path(), "acme.other");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_string(), "Circuit is not installed");

  // No check, passed or failed, left a temporary copy behind.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(p.tmp.path())) left.push_back(e.path());
  // front() is evaluated only when the assertion fails, and then the list has at least one
  // element.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace zem_circuit_install
