/*
 * Checks moving and copying the contents of a staging folder into a destination. In both, one main
 * file takes a new name and every other entry keeps its own, subfolders included when moving. Each
 * test builds its files under one temporary folder, makes the call, then reads back both sides.
 * Copying is stricter about what it accepts and leaves the source in place.
 */
#include "zem_editor_model/folder_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a comparison with expected content fails without a
// separate existence check.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both folders exist before every test. dir_ is constructed before the constructor body runs, so
// staging() and destination() can already use it there.
class FolderEntriesTest : public ::testing::Test {
protected:
  FolderEntriesTest() {
    fs::create_directories(staging());
    fs::create_directories(destination());
  }
  fs::path staging() const { return dir_.path() / "staging"; }
  fs::path destination() const { return dir_.path() / "destination"; }
  zem::testing::TempDir dir_{"zem-folder-move"};
};

TEST_F(FolderEntriesTest, MovesSideFilesUnderTheirNamesAndTheMainFileUnderItsNewName) {
  dir_.put("staging/geometry.zmodel", "manifest");
  dir_.put("staging/frame-0-0.mesh", "mesh");
  dir_.put("staging/textures/texture-0.ztex", "png");
  dir_.put("destination/frame-0-0.mesh", "old mesh");  // replaced by the moved file
  // Another notation of the same path still names the main file.
  ASSERT_TRUE(move_folder_entries({staging() / "." / "geometry.zmodel", staging(), destination(), "chair.zmodel"}));
  EXPECT_EQ(read(destination() / "chair.zmodel"), "manifest");
  EXPECT_EQ(read(destination() / "frame-0-0.mesh"), "mesh");
  EXPECT_EQ(read(destination() / "textures" / "texture-0.ztex"), "png");
  EXPECT_FALSE(fs::exists(destination() / "geometry.zmodel"));
  // The textures folder itself has to go too, not just the file inside it.
  EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(FolderEntriesTest, AStagingFolderHoldingOnlyTheMainFileMovesJustThatFile) {
  dir_.put("staging/geometry.zmodel", "manifest");
  ASSERT_TRUE(move_folder_entries({staging() / "geometry.zmodel", staging(), destination(), "chair.zmodel"}));
  EXPECT_EQ(read(destination() / "chair.zmodel"), "manifest");
  // Counts the direct entries: one means that the main file did not also arrive under its old
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination()), fs::directory_iterator()), 1);
}

TEST_F(FolderEntriesTest, AMissingStagingFolderFailsAndMovesNothing) {
  // fs::remove deletes only an empty directory, which staging still is at this point.
  fs::remove(staging());
  auto moved = move_folder_entries({staging() / "geometry.zmodel", staging(), destination(), "chair.zmodel"});
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().message().find("No such file or directory"), std::string::npos) << moved.error().to_string();
  EXPECT_TRUE(fs::is_empty(destination()));
}

TEST_F(FolderEntriesTest, CopiesRegularFilesAndRefusesLinksAndFolders) {
  dir_.put("staging/geometry.zmodel", "manifest");
  dir_.put("staging/frame-0-0.mesh", "mesh");
  ASSERT_TRUE(copy_folder_entries({staging() / "geometry.zmodel", staging(), destination(), "chair.zmodel"}));
  EXPECT_EQ(read(destination() / "chair.zmodel"), "manifest");
  EXPECT_EQ(read(destination() / "frame-0-0.mesh"), "mesh");
  EXPECT_EQ(read(staging() / "geometry.zmodel"), "manifest");  // copies leave the source

  dir_.put("secret.txt", "secret");
  // The same entry name is tried as a symbolic link and then as a folder, and each must be refused
  // by name.
  for (const char* kind : {"link", "folder"}) {
    SCOPED_TRACE(kind);
    const fs::path entry = staging() / "texture-0.ztex";
    // Clears what the previous round left. remove_all deletes a link itself and does not follow
    // it, so secret.txt survives into the next round.
    fs::remove_all(entry);
    fs::remove_all(destination() / "texture-0.ztex");
    if (std::string(kind) == "link")
      fs::create_symlink(dir_.path() / "secret.txt", entry);
    else
      fs::create_directory(entry);
    auto copied = copy_folder_entries({staging() / "geometry.zmodel", staging(), destination(), "chair.zmodel"});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "texture-0.ztex is not a regular file");
    // Only the refused entry is looked for, because the successful copy above already left
    // chair.zmodel and the mesh in the destination.
    EXPECT_FALSE(fs::exists(destination() / "texture-0.ztex"));
  }
}

}  // namespace
}  // namespace zem_editor
