/*
 * Builds a small folder tree for each case and checks which path find_seal_beside returns for the
 * bin folder, or that it returns none.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_export_security/sealed_game.hpp"

using namespace zem_export_security;
using zem_export_security::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Where the player looks for its seal: a regular file in its own folder
// first, then in ../Resources; anything else is no seal.
TEST(SealedGame, TheSealIsFoundBesideTheExecutableOrInResources) {
  enum class At { None, Folder, Resources, Both, FolderIsDirectory, LinkToFile };
  struct Case {
    const char* name;
    At at;
    std::optional<std::string> expected;  // relative to the bin folder's parent
  };
  const Case cases[] = {
      {"none", At::None, std::nullopt},
      {"folder", At::Folder, "bin/game.zemseal"},
      {"resources", At::Resources, "bin/../Resources/game.zemseal"},
      {"both: the folder wins", At::Both, "bin/game.zemseal"},
      {"a folder named like the seal", At::FolderIsDirectory, std::nullopt},
      {"a link to a regular file", At::LinkToFile, "bin/game.zemseal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // Resources exists in each case, so the result depends on the seal file and not on a missing
    // folder.
    fs::create_directories(dir.path() / "Resources");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // search.
    auto put = [](const fs::path& p) { std::ofstream(p) << "seal"; };
    if (c.at == At::Folder || c.at == At::Both) put(bin / kSealFileName);
    if (c.at == At::Resources || c.at == At::Both) put(dir.path() / "Resources" / kSealFileName);
    // Checking that the name exists would not be enough here: the path exists but is no regular
    // file.
    if (c.at == At::FolderIsDirectory) fs::create_directories(bin / kSealFileName);
    if (c.at == At::LinkToFile) {
      // The target lies outside both searched folders, so a hit can only come through the link,
      // and the link's own path is expected back.
      put(dir.path() / "elsewhere");
      fs::create_symlink(dir.path() / "elsewhere", bin / kSealFileName);
    }
    const std::optional<fs::path> found = find_seal_beside(bin);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      // Paths compare element by element, without resolving "..", so the Resources result has to
      // keep its "bin/.." part.
      EXPECT_EQ(*found, dir.path() / *c.expected);
    }
  }
}

}  // namespace
