#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_export_security/export.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_export_security/trust_slot.hpp"

using namespace zem_export_security;
using namespace zem_export_security::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ids_of(const std::vector<RegistryEntry>& entries) {
  std::vector<std::string> out;
  for (const RegistryEntry& e : entries)
    out.push_back(std::holds_alternative<ExportCard>(e)
                      ? std::get<ExportCard>(e).id
                      : "error:" + std::get<HookLoadError>(e).folder.filename().string());
  return out;
}

const ExportCard& card(const std::vector<RegistryEntry>& entries, std::string_view id) {
  for (const RegistryEntry& e : entries)
    if (const auto* c = std::get_if<ExportCard>(&e); c && c->id == id) return *c;
  throw std::runtime_error("no card");
}

constexpr std::string_view kSteamHook = R"(schema = 1
id = "steam"
name = "Steam"
icon = "S"
group = "desktop"
access = "request"
version = "0.1.0"
zem = ">=0.1.5"
permissions = ["process.spawn"]
[export]
command = "bin/zem-hook-steam"
protocol = 1
)";

}  // namespace

TEST(HookRegistry, BuiltInCardsInTheirOrder) {
  auto entries = scan_hooks({});
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"linux", "windows", "mac", "steam", "web", "android", "ios",
                                                       "xbox", "ps5", "ps4", "switch"}));
  const ExportCard& linux = card(entries, "linux");
  EXPECT_EQ(linux.name, "Linux");
  EXPECT_EQ(linux.group, 0);
  EXPECT_EQ(linux.access, 0);
  EXPECT_TRUE(linux.can_export);
  EXPECT_EQ(card(entries, "web").group, 1);
  EXPECT_EQ(card(entries, "ios").group, 2);
  EXPECT_EQ(card(entries, "ios").access, 2);
  EXPECT_EQ(card(entries, "ps5").name, "PlayStation 5");
  EXPECT_EQ(card(entries, "ps5").group, 3);
  EXPECT_EQ(card(entries, "steam").access, 1);
  EXPECT_TRUE(card(entries, "steam").request_url);
  EXPECT_FALSE(card(entries, "steam").can_export);
}

TEST(HookRegistry, InstalledHooksAndTheirLoadErrors) {
  TempDir dir;
  const fs::path hooks = dir / "config/zem/hook";
  dir.put("config/zem/hook/steam/hook.toml", kSteamHook);
  dir.put("config/zem/hook/broken/hook.toml", "id = \"broken\"\nname = [\n");
  dir.put("config/zem/hook/badgroup/hook.toml",
          "id = \"odd\"\nname = \"Odd\"\ngroup = \"fridge\"\naccess = \"open\"\n");
  dir.put("config/zem/hook/.backup/hook.toml", kSteamHook);
  dir.put("config/zem/hook/notes/readme.txt", "no manifest here");
  fs::create_directories(hooks / "folder-manifest/hook.toml");
  fs::create_directory_symlink(hooks / "steam", hooks / "linked");

  auto folders = list_hook_folders(hooks);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<fs::path>{hooks / "badgroup", hooks / "broken", hooks / "steam"}));

  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
  EXPECT_EQ(hook_install_dir(), hooks);
  ASSERT_FALSE(hook_search_dirs().empty());
  EXPECT_EQ(hook_search_dirs().back(), hooks);

  reload_hook_registry();
  auto entries = hook_registry();
  EXPECT_EQ(ids_of(entries),
            (std::vector<std::string>{"linux", "windows", "mac", "steam", "web", "android", "ios", "xbox", "ps5", "ps4",
                                      "switch", "error:badgroup", "error:broken"}));
  const auto& broken = std::get<HookLoadError>(entries[12]);
  EXPECT_EQ(broken.folder, hooks / "broken");
  EXPECT_NE(broken.message.find("hook.toml"), std::string::npos) << broken.message;
  EXPECT_EQ(std::get<HookLoadError>(entries[11]).message, "unknown Hook group `fridge`");

  const ExportCard& steam = card(entries, "steam");
  ASSERT_TRUE(steam.exporter);
  EXPECT_EQ(steam.exporter->folder, hooks / "steam");
  EXPECT_EQ(steam.exporter->protocol, 1u);
  EXPECT_TRUE(registry_card("steam")->exporter);
  EXPECT_EQ(registry_card("macos")->id, "mac");
  EXPECT_EQ(registry_card("html5")->id, "web");
  EXPECT_FALSE(registry_card("broken"));

  // The Hook serves its platform unless the project lacks the Hook Manager.
  dir.put("game/zem.project", "");
  EXPECT_FALSE(hook_manager_installed(dir / "game"));
  EXPECT_EQ(find_player(steam, dir / "editor", dir / "game"), PlatformState{PlatformState::RequestAccess{}});
  dir.put("game/circuits.lock",
          "# circuits\nversion = 1\n\n[[circuit]]\nid = \"zem.hook-manager\"\nversion = \"0.1.5\"\n"
          "sha256 = \"\"\nsource = \"registry\"\nenabled = true\n");
  EXPECT_TRUE(hook_manager_installed(dir / "game"));
  EXPECT_EQ(find_player(steam, dir / "editor", dir / "game"), PlatformState{PlatformState::ReadyHook{*steam.exporter}});
  EXPECT_EQ(find_player(steam, dir / "editor"), PlatformState{PlatformState::ReadyHook{*steam.exporter}});

  fs::remove_all(hooks);
  reload_hook_registry();
  EXPECT_EQ(hook_registry().size(), 11u);
}

TEST(HookRegistry, LibraryListing) {
  TempDir dir;
  dir.put("player/libfoo.so", "x");
  dir.put("player/libfoo.so.1", "x");
  dir.put("player/zem-player", "x");
  fs::create_directories(dir / "player/dir.so");
  dir.put("Frameworks/libbar.so", "x");
  std::vector<fs::path> folders = {dir / "player", dir / "missing", dir / "Frameworks"};
  std::vector<std::string> suffixes = {".so"};
  auto files = list_dir_files(folders, suffixes);
  EXPECT_EQ(files, (std::vector<fs::path>{dir / "player/libfoo.so", dir / "Frameworks/libbar.so"}));
  EXPECT_TRUE(list_dir_files(folders, {}).empty());
}

TEST(HookRegistry, ListingsGoOneStepAtATime) {
  TempDir dir;
  dir.put("hooks/steam/hook.toml", kSteamHook);
  HookFolderListing hooks(dir / "hooks");
  EXPECT_EQ(hooks.next(), dir / "hooks/steam");
  // After its last entry a listing stays ended, even when a Hook folder
  // appears later.
  EXPECT_EQ(hooks.next(), std::nullopt);
  dir.put("hooks/web/hook.toml", kSteamHook);
  EXPECT_EQ(hooks.next(), std::nullopt);
  EXPECT_EQ(HookFolderListing(dir / "missing").next(), std::nullopt);

  dir.put("a/liba.so", "x");
  dir.put("not-a-folder", "x");
  dir.put("b/libb.so", "x");
  DirFileListing files({dir / "a", std::nullopt, dir / "not-a-folder", dir / "b"}, {".so", ".dylib"});
  EXPECT_EQ(files.next(), dir / "a/liba.so");
  EXPECT_EQ(files.next(), dir / "b/libb.so");
  EXPECT_EQ(files.next(), std::nullopt);
  EXPECT_EQ(files.next(), std::nullopt);
}

TEST(PlayerLookup, EveryOutcomeWithItsText) {
  TempDir dir;
  const fs::path editor = dir / "zem";
  fs::create_directories(editor);
  auto cards = scan_hooks({});
  const ExportCard& linux = card(cards, "linux");
  const std::string mine = "ELF...zem-build-id:" + std::string(build_id()) + "...";
  const std::string other =
      std::string("ELF...zem-build-id:") + (build_id() == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef");

  EXPECT_EQ(
      find_player(linux, editor),
      PlatformState{PlatformState::NeedsPlayer{"No Linux player was found next to Zem. Put the zem-player of this "
                                               "Zem release in " +
                                               (editor / "players/linux").string() + "."}});

  dir.put("zem/players/linux/zem-player", other);
  EXPECT_EQ(find_player(linux, editor),
            PlatformState{PlatformState::NeedsPlayer{
                "The Linux player found next to Zem was built from a different Zem version. Replace it with the "
                "zem-player from this Zem release (in " +
                (editor / "players/linux").string() + ")."}});

  dir.put("zem/share-style/../../share/zem/players/linux/zem-player", mine);
  EXPECT_EQ(find_player(linux, editor),
            PlatformState{PlatformState::Ready{editor / "../share/zem/players/linux/zem-player"}});
  dir.put("zem/players/linux/zem-player", mine);
  EXPECT_EQ(find_player(linux, editor), PlatformState{PlatformState::Ready{editor / "players/linux/zem-player"}});
  dir.put("zem/zem-player", mine);
  EXPECT_EQ(find_player(linux, editor), PlatformState{PlatformState::Ready{editor / "zem-player"}});
  // Only Linux looks beside the editor; Windows wants its .exe.
  dir.put("zem/players/windows/zem-player.exe", mine);
  EXPECT_EQ(find_player(card(cards, "windows"), editor),
            PlatformState{PlatformState::Ready{editor / "players/windows/zem-player.exe"}});

  // From its build folder, at whatever depth the build put the editor, the
  // editor takes the player built beside it, or builds it when it is
  // missing or from another build. A build folder of another project is no
  // source tree of zem's.
  {
    // "{build}" stands for the folder the cache lies in.
    const std::string zem_cache =
        "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_PROJECT_NAME:STATIC=zem\nCMAKE_CACHEFILE_DIR:INTERNAL={build}\n"
        "CMAKE_HOME_DIRECTORY:INTERNAL=" ZEM_TEST_SOURCE_DIR "\n";
    struct Case {
      const char* what;
      std::string cache;
      std::optional<std::string> player;
      const char* editor_folder;
      std::optional<bool> ready;  // none: not a build folder
    } cases[] = {
        {"no player yet", zem_cache, std::nullopt, "editor/program", false},
        {"a player of this build", zem_cache, mine, "editor/program", true},
        {"a player of another build", zem_cache, other, "editor/program", false},
        {"the editor one folder down", zem_cache, mine, "editor", true},
        {"another project's build", "CMAKE_PROJECT_NAME:STATIC=zemlike\n", mine, "editor/program", std::nullopt},
        {"an empty cache", "", mine, "editor/program", std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir build;
      std::string cache = c.cache;
      if (auto at = cache.find("{build}"); at != std::string::npos) cache.replace(at, 7, (build / "build").string());
      build.put("build/CMakeCache.txt", cache);
      if (c.player) build.put("build/player/zem-player", *c.player);
      const fs::path editor_folder = build / "build" / c.editor_folder;
      fs::create_directories(editor_folder);
      const fs::path player = build / "build/player/zem-player";
      const PlatformState state = find_player(linux, editor_folder);
      if (!c.ready)
        EXPECT_TRUE(std::holds_alternative<PlatformState::NeedsPlayer>(state.value));
      else if (*c.ready)
        EXPECT_EQ(state, PlatformState{PlatformState::Ready{player}});
      else
        EXPECT_EQ(state, PlatformState{PlatformState::BuildsPlayer{player}});
    }
  }

  struct Case {
    const char* id;
    PlatformState state;
  } cases[] = {
      {"steam", {PlatformState::RequestAccess{}}},
      {"ps5", {PlatformState::RequestAccess{}}},
      {"ios", {PlatformState::Guide{"Coming later: mobile builds need touch input and an app package step."}}},
      {"android", {PlatformState::Guide{"Coming later: mobile builds need touch input and an app package step."}}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_player(card(cards, c.id), editor), c.state) << c.id;

  // Cards of open access fall through to their platform's own answer.
  ExportCard steam_open = card(cards, "steam");
  steam_open.access = 0;
  EXPECT_EQ(find_player(steam_open, editor),
            PlatformState{PlatformState::Guide{"Steam games are regular desktop builds: export for Windows, Linux or "
                                               "macOS, then upload the folder with Steamworks (SteamPipe)."}});
  ExportCard switch_open = card(cards, "switch");
  switch_open.access = 0;
  EXPECT_EQ(find_player(switch_open, editor),
            PlatformState{PlatformState::Guide{"Nintendo Switch builds need the platform holder's licensed SDK and "
                                               "developer program, which Zem can't include."}});

  // Only the built-in cards: no Hook of this user's own settings folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
  reload_hook_registry();
  EXPECT_TRUE(target_is_buildable("linux", editor));
  EXPECT_TRUE(target_is_buildable("windows", editor));
  EXPECT_FALSE(target_is_buildable("macos", editor));
  EXPECT_FALSE(target_is_buildable("ps5", editor));
  EXPECT_FALSE(target_is_buildable("amiga", editor));
}

TEST(Export, ProtectionRefusalsAndDefaultFolder) {
  auto cards = scan_hooks({});
  const std::string web_text =
      "Web builds can't be encrypted: every visitor's browser would need the decryption key, so it would only hide "
      "files from people who don't look. Use Signed: it still guarantees players get exactly your build.";
  struct Case {
    const char* id;
    ProtectionMode mode;
    std::optional<std::string> refusal;
  } cases[] = {
      {"linux", ProtectionMode::Encrypted, std::nullopt},
      {"mac", ProtectionMode::Signed, std::nullopt},
      {"web", ProtectionMode::Signed, std::nullopt},
      {"web", ProtectionMode::Encrypted, web_text},
      {"ps5", ProtectionMode::Standard, std::nullopt},
      {"ps5", ProtectionMode::Signed, "PlayStation 5 builds don't support protected exports yet"},
      {"android", ProtectionMode::Encrypted, "Android builds don't support protected exports yet"},
  };
  for (const Case& c : cases) EXPECT_EQ(protection_refusal(card(cards, c.id), c.mode), c.refusal) << c.id;

  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(default_export_dir("Space Race: 2"), fs::path("/home/someone/ZemBuilds/Space Race_ 2"));
  EXPECT_EQ(default_export_dir("../.."), fs::path("/home/someone/ZemBuilds/Game"));
  EXPECT_EQ(default_export_dir("a/b"), fs::path("/home/someone/ZemBuilds/a_b"));
  EXPECT_EQ(default_export_dir(""), fs::path("/home/someone/ZemBuilds/Game"));
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(default_export_dir("Game X"), fs::path("ZemBuilds/Game X"));
}
