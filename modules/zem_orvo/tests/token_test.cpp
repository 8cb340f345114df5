/*
 * Checks how the token file is read, written and removed, using real files in a temporary folder.
 * A token counts only if it is 44 characters long once surrounding white space is gone. The save
 * test runs as one sequence on one file, so each step relies on what the step before it left on
 * disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_orvo/token.hpp"

namespace zem_orvo {
namespace {

const std::string kPlainToken(44, 'a');

// Permission bits of p, with the set-id and sticky bits kept so that a stray one breaks the
// comparison too. A failed stat gives 0, which can't pass for the expected 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(OrvoToken, ReadsOnlyTheTokensForm) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> token;
  };
  // The two cases with a character inside add up to 20 + 1 + 23 = 44, so their length is right and
  // only their content can get them refused.
  const Case cases[] = {
      {"exact", kPlainToken, kPlainToken},
      {"surrounded by white space", " \n\t" + kPlainToken + "\r\n", kPlainToken},
      {"43 characters", std::string(43, 'a'), std::nullopt},
      {"45 characters", std::string(45, 'a'), std::nullopt},
      {"a blank inside", std::string(20, 'a') + " " + std::string(23, 'a'), std::nullopt},
      {"a line feed inside", std::string(20, 'a') + "\n" + std::string(23, 'a'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  zem::testing::TempDir dir("zem-orvo-token");
  for (const Case& c : cases) {
    dir.put("orvo_token", c.file);
    EXPECT_EQ(load_orvo_token(dir / "orvo_token"), c.token) << c.name;
  }
  EXPECT_EQ(load_orvo_token(dir / "missing"), std::nullopt);
  // A folder where the file should be reads as none.
  std::filesystem::create_directories(dir / "folder");
  EXPECT_EQ(load_orvo_token(dir / "folder"), std::nullopt);
}

TEST(OrvoToken, SavedOwnerOnlyAndReadBack) {
  zem::testing::TempDir dir("zem-orvo-token");
  const auto file = orvo_token_path(dir / "settings");
  EXPECT_EQ(file, dir / "settings" / "orvo_token");
  ASSERT_TRUE(save_orvo_token(file, kPlainToken));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load_orvo_token(file), kPlainToken);

  // Replacing a file that was readable by others narrows it again.
  ::chmod(file.c_str(), 0644);
  const std::string other(44, 'b');
  ASSERT_TRUE(save_orvo_token(file, other));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load_orvo_token(file), other);

  // A text of another form is refused and names nothing of itself.
  auto refused = save_orvo_token(file, "secret-but-short");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().find("secret"), std::string::npos);
  // The refused save must leave the earlier token in place, not an empty or half-written file.
  EXPECT_EQ(load_orvo_token(file), other);

  ASSERT_TRUE(remove_orvo_token(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(remove_orvo_token(file)) << "a missing file is no failure";
}

TEST(OrvoToken, AWriteBlockedByAFolderFails) {
  zem::testing::TempDir dir("zem-orvo-token");
  // A plain file takes the folder's name, so the token's parent folder can't exist.
  dir.put("settings", "a file where the folder should be");
  EXPECT_FALSE(save_orvo_token(orvo_token_path(dir / "settings"), kPlainToken));
}

}  // namespace
}  // namespace zem_orvo
