#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_export_security/export.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/seal.hpp"
#include "zem_export_security/trust_slot.hpp"

using namespace zem_export_security;
using namespace zem_export_security::testing;
using zem::testing::run_program;
using zem::testing::RunResult;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a program without a shell and collects its standard output and error.
Outcome run(const fs::path& program) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Outcome r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count_of(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

void flip(const fs::path& file, std::size_t at, unsigned char mask = 1) {
  std::string bytes = slurp(file);
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A CMake cache as a configure of zem's sources writes it, for the source
// tree `home` in the folder `made_in`.
std::string build_cache(const fs::path& home, const fs::path& made_in) {
  return "CMAKE_PROJECT_NAME:STATIC=zem\nCMAKE_CACHEFILE_DIR:INTERNAL=" + made_in.string() +
         "\nCMAKE_HOME_DIRECTORY:INTERNAL=" + home.string() + "\n";
}

class ExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.put("game/zem.project", "[project]\ntitle = \"Sealed Test\"\nmain_scene = \"scenes/main.zscene\"\n");
    dir.put("game/scenes/main.zscene", "{\"entities\":[1,2,3]}");
    dir.put("game/sprites/hero.png", std::string("\x89PNG\r\n\x1a\n....", 12));
    fs::create_directories(dir / "zem");
    fs::copy_file(ZEM_TEST_PLAYER, dir / "zem/zem-player");
    ASSERT_TRUE(std::holds_alternative<PlatformState::Ready>(find_player(linux(), dir / "zem").value));
    auto key = generate_publisher_key();
    ASSERT_TRUE(key);
    ASSERT_TRUE(create_publisher_key_file(*key, *publisher_key_path()));
  }

  static ExportCard linux() {
    for (RegistryEntry& e : scan_hooks({}))
      if (auto* c = std::get_if<ExportCard>(&e); c && c->id == "linux") return *c;
    throw std::runtime_error("no linux card");
  }

  ExportRequest request(ProtectionMode mode, const fs::path& output) const {
    ExportRequest r;
    r.player = find_player(linux(), dir / "zem");
    r.editor_folder = dir / "zem";
    r.project_root = dir / "game";
    r.title = "Sealed Test";
    r.output_folder = output;
    r.target = linux();
    r.protection = mode;
    return r;
  }

  TempDir dir;
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "config").string()};
};

}  // namespace

TEST_F(ExportTest, TheStandInPlayerCarriesOneSlotAndTheBuildId) {
  const std::string player = slurp(ZEM_TEST_PLAYER);
  EXPECT_EQ(count_of(player, "ZEM-TRUST-SLOT:1"), 1u);
  // Debug information may repeat the build id text; the id found is ours.
  EXPECT_GE(count_of(player, "zem-build-id:" + std::string(build_id())), 1u);
  EXPECT_EQ(find_build_id(std::vector<unsigned char>(player.begin(), player.end())), std::string(build_id()));
}

TEST_F(ExportTest, SealedExportsRunFromTheOutputFolder) {
  for (ProtectionMode mode : {ProtectionMode::Signed, ProtectionMode::Encrypted}) {
    const fs::path out = dir / "builds" / (mode == ProtectionMode::Signed ? "signed" : "encrypted");
    auto r = export_game(request(mode, out));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, out);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".zem-export", "Sealed Test", "game.zemseal"}));
    const std::string seal = slurp(out / "game.zemseal");
    EXPECT_EQ(seal.find("entities") == std::string::npos, mode == ProtectionMode::Encrypted);
    // The copy's slot is filled and it ships without debug information;
    // the player the editor keeps is untouched.
    EXPECT_EQ(count_of(slurp(out / "Sealed Test"), "ZEM-TRUST-SLOT:1"), 1u);
    EXPECT_EQ(slurp(dir / "zem/zem-player"), slurp(ZEM_TEST_PLAYER));
    const RunResult sections =
        run_program("/usr/bin/readelf", {"-S", "-W", (out / "Sealed Test").string()}, dir.path());
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_NE(sections.out.find(".text"), std::string::npos);
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos);

    Outcome game = run(out / "Sealed Test");
    EXPECT_EQ(game.status, 0) << game.output;
    EXPECT_EQ(game.output, "title=Sealed Test\nscene={\"entities\":[1,2,3]}\n");
  }
  // Only the two export folders are left: no staging folder.
  EXPECT_EQ(names_in(dir / "builds"), (std::vector<std::string>{"encrypted", "signed"}));
}

TEST_F(ExportTest, ChangedSealOrPlayerOrAnotherKeyIsRefused) {
  const fs::path out = dir / "out";
  ASSERT_TRUE(export_game(request(ProtectionMode::Encrypted, out)));
  const fs::path seal = out / "game.zemseal";
  const fs::path program = out / "Sealed Test";
  const std::string pristine_seal = slurp(seal), pristine_player = slurp(program);
  const std::size_t slot = pristine_player.find("ZEM-TRUST-SLOT:1");
  ASSERT_NE(slot, std::string::npos);
  const std::size_t manifest = static_cast<unsigned char>(pristine_seal[44]);

  const std::string changed = "This game can't start: the game data's signature is invalid (the files were changed)\n";
  struct Case {
    const char* what;
    fs::path file;
    std::size_t at;
    unsigned char mask;
    std::string output;
  } cases[] = {
      {"seal reserved byte", seal, 11, 1, changed},
      {"seal nonce", seal, 30, 1, changed},
      {"seal manifest", seal, 50, 1, changed},
      {"seal payload", seal, 56 + manifest + 10, 1, changed},
      {"seal signature", seal, pristine_seal.size() - 1, 1, changed},
      {"seal magic", seal, 0, 1, "This game can't start: the game data isn't a signed Zem pack\n"},
      {"seal version", seal, 8, 2,
       "This game can't start: the game data uses protection version 3, which this player doesn't know\n"},
      {"seal mode", seal, 10, 3,
       "This game can't start: the game data is Signed but this game requires Signed + Encrypted\n"},
      {"seal key id", seal, 12, 1, "This game can't start: the game data was signed by a different publisher\n"},
      {"seal payload length", seal, 48 + manifest, 1, "This game can't start: the game data is damaged\n"},
      {"player slot mode", program, slot + 16, 3,
       "This game can't start: the game data is Signed + Encrypted but this game requires Signed\n"},
      {"player publisher key", program, slot + 20, 1,
       "This game can't start: the game data was signed by a different publisher\n"},
      {"player content key", program, slot + 60, 1, "This game can't start: the game data can't be decrypted\n"},
  };
  for (const Case& c : cases) {
    flip(c.file, c.at, c.mask);
    Outcome game = run(program);
    EXPECT_EQ(game.status, 3) << c.what;
    EXPECT_EQ(game.output, c.output) << c.what;
    std::ofstream(c.file, std::ios::binary | std::ios::trunc) << (c.file == seal ? pristine_seal : pristine_player);
    ASSERT_EQ(run(program).status, 0) << c.what;
  }

  // A seal made with another publisher key.
  fs::rename(*publisher_key_path(), dir / "first.key");
  ASSERT_TRUE(create_publisher_key_file(*generate_publisher_key(), *publisher_key_path()));
  ASSERT_TRUE(export_game(request(ProtectionMode::Encrypted, dir / "other")));
  fs::copy_file(dir / "other/game.zemseal", seal, fs::copy_options::overwrite_existing);
  Outcome swapped = run(program);
  EXPECT_EQ(swapped.status, 3);
  EXPECT_EQ(swapped.output, "This game can't start: the game data was signed by a different publisher\n");

  fs::remove(seal);
  Outcome missing = run(program);
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.output, "This game can't start: the game data (game.zemseal) is missing\n");
}

TEST_F(ExportTest, StandardExportCopiesTheFilesAndReplacesAnEarlierExport) {
  const fs::path out = dir / "plain";
  ASSERT_TRUE(export_game(request(ProtectionMode::Encrypted, out)));
  auto r = export_game(request(ProtectionMode::Standard, out));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{".zem-export", "Sealed Test", "game"}));
  EXPECT_EQ(slurp(out / "game/scenes/main.zscene"), "{\"entities\":[1,2,3]}");
  EXPECT_EQ(count_of(slurp(out / "Sealed Test"), "ZEM-TRUST-SLOT:1" + std::string(112, '\0')), 1u)
      << "a standard player's slot stays empty";
  Outcome game = run(out / "Sealed Test");
  EXPECT_EQ(game.status, 0) << game.output;
  EXPECT_EQ(game.output, "title=Sealed Test\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config", "game", "plain", "zem"}));
}

TEST_F(ExportTest, BadInputIsRefusedAndNothingIsWritten) {
  dir.put("outside/secret.txt", "private");
  dir.put("busy/notes.txt", "the user's own files");
  dir.put("config/zem/keys/damaged.key", "zem-publisher-key-v1\nsecret=AAAA\npublic=AAAA\n");
  dir.put("config/zem/keys/ssh.key", "-----BEGIN OPENSSH PRIVATE KEY-----\nxyz\n");
  dir.put("config/zem/keys/empty.key", "");
  dir.put("noslot/zem-player", "ELF zem-build-id:" + std::string(build_id()));

  struct Case {
    const char* what;
    ExportRequest req;
    std::string error;
  } cases[] = {
      {"output inside the project", request(ProtectionMode::Signed, dir / "game/export-here"),
       "the output folder " + (dir / "game/export-here").string() +
           " is inside the project; choose a folder outside it"},
      {"output holding the project", request(ProtectionMode::Signed, dir.path()),
       "the output folder " + dir.path().string() + " holds the project; choose another folder"},
      {"output with other files", request(ProtectionMode::Signed, dir / "busy"),
       "the output folder " + (dir / "busy").string() + " already holds other files; choose an empty folder"},
      {"empty key file", request(ProtectionMode::Signed, dir / "out"),
       "loading the publisher key: reading the publisher key " + (dir / "config/zem/keys/empty.key").string() +
           ": the key file is empty"},
      {"damaged key file", request(ProtectionMode::Signed, dir / "out"),
       "loading the publisher key: reading the publisher key " + (dir / "config/zem/keys/damaged.key").string() +
           ": the key file is damaged"},
      {"other kind of key file", request(ProtectionMode::Encrypted, dir / "out"),
       "loading the publisher key: reading the publisher key " + (dir / "config/zem/keys/ssh.key").string() +
           ": not a Zem publisher key file"},
      {"encrypted web build", request(ProtectionMode::Encrypted, dir / "out"),
       "Exports for Web can't be built on this computer yet; export for Linux"},
      {"player without a trust slot", request(ProtectionMode::Signed, dir / "out"),
       "filling the player's trust slot: the player program has no trust slot to fill"},
  };
  cases[3].req.key_file = dir / "config/zem/keys/empty.key";
  cases[4].req.key_file = dir / "config/zem/keys/damaged.key";
  cases[5].req.key_file = dir / "config/zem/keys/ssh.key";
  cases[6].req.target.id = "web";
  cases[6].req.target.name = "Web";
  cases[7].req.player = PlatformState{PlatformState::Ready{dir / "noslot/zem-player"}};
  for (Case& c : cases) {
    auto r = export_game(c.req);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "config", "game", "noslot", "outside", "zem"}));
  EXPECT_EQ(names_in(dir / "busy"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(names_in(dir / "game"), (std::vector<std::string>{"scenes", "sprites", "zem.project"}));

  // A project whose pack would take in a file outside it.
  fs::create_symlink(dir / "outside/secret.txt", dir / "game/secret.txt");
  auto r = export_game(request(ProtectionMode::Signed, dir / "out"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "writing the game pack: can't pack " + (dir / "game/secret.txt").string() +
                                       ": it is a link that leads outside the project");
  auto plain = export_game(request(ProtectionMode::Standard, dir / "out"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().contexts().back(), "collecting the game files");
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "config", "game", "noslot", "outside", "zem"}));
}

TEST_F(ExportTest, FromItsBuildFolderTheEditorRebuildsThePlayerFirst) {
  // A stand-in for cmake that "builds" the player by copying it into place
  // and records its arguments.
  fs::create_directories(dir / "build/editor");
  dir.put("build/CMakeCache.txt", build_cache(ZEM_TEST_SOURCE_DIR, dir / "build"));
  dir.put("bin/cmake", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "cmake-args.txt").string() + "'\n[ -e '" +
                           (dir / "fail").string() + "' ] && exit 1\nmkdir -p \"$2/player\" && cp '" +
                           std::string(ZEM_TEST_PLAYER) + "' \"$2/player/zem-player\"\n");
  fs::permissions(dir / "bin/cmake", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");

  ExportRequest r = request(ProtectionMode::Signed, dir / "rebuilt");
  r.editor_folder = dir / "build/editor";
  r.player = find_player(linux(), r.editor_folder);
  ASSERT_EQ(r.player, PlatformState{PlatformState::BuildsPlayer{dir / "build/player/zem-player"}});

  dir.put("fail", "");
  auto failed = export_game(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().contexts().back(), "building the player");
  EXPECT_FALSE(fs::exists(dir / "rebuilt"));

  fs::remove(dir / "fail");
  auto done = export_game(r);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(slurp(dir / "cmake-args.txt"), "--build\n" + (dir / "build").string() + "\n--target\nzem-player\n");
  Outcome game = run(dir / "rebuilt/Sealed Test");
  EXPECT_EQ(game.status, 0) << game.output;
  EXPECT_EQ(game.output, "title=Sealed Test\nscene={\"entities\":[1,2,3]}\n");
}

// An editor unpacked below a folder that holds a CMake cache naming zem (a
// cache planted in /tmp or in a shared folder, or one copied there) is not
// in its build folder: the player there is not shipped, no build runs, and
// the player is missing.
TEST_F(ExportTest, APlantedBuildFolderAboveACopiedEditorIsRefused) {
  dir.put("bin/cmake", "#!/bin/sh\ntouch '" + (dir / "cmake-ran").string() + "'\n");
  fs::permissions(dir / "bin/cmake", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  struct Case {
    const char* name;
    std::string cache;  // "{base}" stands for the planted folder
    fs::perms extra{};  // permissions added to the planted folder
    bool other_owner = false;
  } cases[] = {
      {"named-zem-only", "CMAKE_PROJECT_NAME:STATIC=zem\n"},
      {"other-sources", build_cache(dir / "game", "{base}")},
      {"copied-cache", build_cache(ZEM_TEST_SOURCE_DIR, dir / "game")},
      {"shared-folder", build_cache(ZEM_TEST_SOURCE_DIR, "{base}"), fs::perms::all | fs::perms::sticky_bit},
      {"other-owner", build_cache(ZEM_TEST_SOURCE_DIR, "{base}"), fs::perms::none, true},
  };
  for (const Case& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
    const fs::path base = dir / c.name;
    const fs::path editor = base / "unpacked/zem";
    fs::create_directories(editor);
    fs::create_directories(base / "player");
    fs::copy_file(ZEM_TEST_PLAYER, base / "player/zem-player");
    std::string cache = c.cache;
    if (auto at = cache.find("{base}"); at != std::string::npos) cache.replace(at, 6, base.string());
    dir.put(std::string(c.name) + "/CMakeCache.txt", cache);
    fs::permissions(base, c.extra, fs::perm_options::add);
    if (c.other_owner && ::chown((base / "CMakeCache.txt").c_str(), 65534, 65534) != 0) {
      ADD_FAILURE() << c.name << ": can't give the cache to another user: " << std::strerror(errno);
      continue;
    }

    const PlatformState missing{
        PlatformState::NeedsPlayer{"No Linux player was found next to Zem. Put the zem-player of this Zem release in " +
                                   (editor / "players/linux").string() + "."}};
    ExportRequest r = request(ProtectionMode::Signed, dir / "out");
    r.editor_folder = editor;
    r.player = find_player(linux(), editor);
    EXPECT_EQ(r.player, missing) << c.name;
    auto refused = export_game(r);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), std::get<PlatformState::NeedsPlayer>(missing.value).message) << c.name;
    // Nor when the request says the player is to be built there.
    r.player = PlatformState{PlatformState::BuildsPlayer{base / "player/zem-player"}};
    auto built = export_game(r);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().to_string(), "building the player: the editor's build folder is gone") << c.name;
    EXPECT_FALSE(fs::exists(dir / "cmake-ran")) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
  }
}

// The build folder this editor was really built in still gives its player.
TEST_F(ExportTest, TheRealBuildFolderStillGivesItsPlayer) {
  const fs::path build = ZEM_TEST_BUILD_DIR;
  const fs::path player = build / "player/zem-player";
  const PlatformState state = find_player(linux(), build / "editor/program");
  EXPECT_TRUE(state == PlatformState{PlatformState::Ready{player}} ||
              state == PlatformState{PlatformState::BuildsPlayer{player}})
      << state.value.index();
}

// The player is stripped by the objcopy on the search path, within a time
// limit, and only a copy that is the same program of this build is taken.
// An objcopy that hangs or writes something else leaves the player to ship
// whole, and leaves nothing behind.
TEST_F(ExportTest, AnObjcopyThatHangsOrWritesSomethingElseIsNotTrusted) {
  const std::string marker = "zem-build-id:" + std::string(build_id());
  struct Case {
    const char* name;
    std::string script;  // the fake objcopy's body; "$3" is the copy to write
    std::string warning;
  } cases[] = {
      {"hangs",
       // Once past the limit it would leave something that merely names the
       // build.
       "printf 'half %s' '" + marker + "' > \"$3\"\nsleep 30\n", "objcopy did not finish within 300 ms"},
      {"writes-garbage", "printf 'junk %s' '" + marker + "' > \"$3\"\n",
       "the stripped copy is not a program of this build"},
      {"writes-another-program", "cat /bin/true > \"$3\"\nprintf '%s' '" + marker + "' >> \"$3\"\n",
       "the stripped copy is another program than the player"},
      {"fails", "printf 'half' > \"$3\"\necho 'objcopy: out of space' >&2\nexit 1\n",
       "objcopy failed (status 1): objcopy: out of space"},
  };
  for (const Case& c : cases) {
    dir.put("bin/objcopy", "#!/bin/sh\n" + c.script);
    fs::permissions(dir / "bin/objcopy", fs::perms::owner_all);
    ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    zem::testing::LogCapture log("zem_export_security");
    const fs::path out = dir / "builds" / c.name;
    ExportRequest r = request(ProtectionMode::Signed, out);
    r.strip_time_limit = std::chrono::milliseconds(300);
    auto done = export_game(r);
    ASSERT_TRUE(done) << c.name << ": " << done.error().to_string();
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".zem-export", "Sealed Test", "game.zemseal"})) << c.name;
    const RunResult sections =
        run_program("/usr/bin/readelf", {"-S", "-W", (out / "Sealed Test").string()}, dir.path());
    EXPECT_NE(sections.out.find(".debug_"), std::string::npos) << c.name << ": the player ships whole";
    Outcome game = run(out / "Sealed Test");
    EXPECT_EQ(game.status, 0) << c.name << ": " << game.output;
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "warning|the exported player keeps its debug information: " + c.warning),
        lines.end())
        << c.name << ": " << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(names_in(dir / "builds"),
            (std::vector<std::string>{"fails", "hangs", "writes-another-program", "writes-garbage"}));
}
