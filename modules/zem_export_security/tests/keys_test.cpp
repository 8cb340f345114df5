#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/protection.hpp"

using namespace zem_export_security;
using namespace zem_export_security::testing;
namespace fs = std::filesystem;

TEST(ProtectionMode, ParsesTheWordsOfTheCommandLine) {
  struct Case {
    const char* word;
    std::optional<ProtectionMode> mode;
  } cases[] = {
      {"none", ProtectionMode::Standard},
      {" Plain ", ProtectionMode::Standard},
      {"STANDARD", ProtectionMode::Standard},
      {"signed", ProtectionMode::Signed},
      {"Encrypted\n", ProtectionMode::Encrypted},
      {"signed+encrypted", ProtectionMode::Encrypted},
      {"Signed-Encrypted", ProtectionMode::Encrypted},
      {"sign", std::nullopt},
      {"", std::nullopt},
      {"signed encrypted", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_protection_mode(c.word);
    if (c.mode) {
      ASSERT_TRUE(r) << c.word;
      EXPECT_EQ(*r, *c.mode) << c.word;
    } else {
      EXPECT_FALSE(r) << c.word;
    }
  }
  EXPECT_EQ(protection_display_name(ProtectionMode::Encrypted), "Signed + Encrypted");
}

TEST(PublisherKey, FingerprintIsTheKeyIdInFourGroups) {
  // RFC 8032 test 1: its public key, whose SHA-256 begins 21fe31dfa154a261.
  const unsigned char seed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                  0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                  0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  SigningKey key = SigningKey::from_seed(seed);
  EXPECT_EQ(key.public_key()[0], 0xd7);
  EXPECT_EQ(key.public_key()[31], 0x1a);
  EXPECT_EQ(publisher_fingerprint(key.public_key()), "21fe-31df-a154-a261");
}

TEST(PublisherKey, FileIsCreatedOwnerOnlyAndReadsBack) {
  TempDir dir;
  auto key = generate_publisher_key();
  ASSERT_TRUE(key);
  const fs::path path = dir / "settings/zem/keys/publisher.key";
  ASSERT_TRUE(create_publisher_key_file(*key, path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the key file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  auto back = parse_publisher_key_file(slurp(path));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->public_key(), key->public_key());

  // A second key never replaces the first one.
  auto other = generate_publisher_key();
  ASSERT_TRUE(other);
  EXPECT_NE(other->public_key(), key->public_key());
  auto again = create_publisher_key_file(*other, path);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().to_string().find("already exists"), std::string::npos);
  EXPECT_EQ(parse_publisher_key_file(slurp(path))->public_key(), key->public_key());
}

TEST(PublisherKey, BadKeyFilesAreRefusedWithTheirMessage) {
  auto key = generate_publisher_key();
  ASSERT_TRUE(key);
  const std::string good = publisher_key_file_text(*key);
  std::string changed_seed = good;
  auto at = changed_seed.find("secret=") + 9;
  changed_seed[at] = changed_seed[at] == 'A' ? 'B' : 'A';
  std::string cut = good.substr(0, good.find("public="));
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "the key file is empty"},
      {"blank lines", " \n\n\t\n", "the key file is empty"},
      {"an OpenSSH key",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       "not a Zem publisher key file"},
      {"comments only", "# nothing here\n", "not a Zem publisher key file"},
      {"changed seed", changed_seed, "the key file is damaged"},
      {"public half missing", cut, "the key file is damaged"},
      {"short seed", "zem-publisher-key-v1\nsecret=AAAA\npublic=AAAA\n", "the key file is damaged"},
      {"stray line", good + "extra\n", "the key file is damaged"},
  };
  for (const Case& c : cases) {
    auto r = parse_publisher_key_file(c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
  }
}

TEST(PublisherKey, ExportKeyComesFromTheSettingsFolderOrTheGivenFile) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
  auto path = publisher_key_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "config/zem/keys/publisher.key");

  auto missing = export_publisher_key(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "No publisher key yet. Create one in Export → Protection (Generate key), or pass --key <file>. Expected it "
            "at " +
                path->string());

  auto key = generate_publisher_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(create_publisher_key_file(*key, *path));
  auto loaded = export_publisher_key(std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_key(), key->public_key());

  dir.put("other.key", "not a key");
  auto bad = export_publisher_key(dir / "other.key");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not a Zem publisher key file");

  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(publisher_key_path());
}

TEST(PublisherKey, MovedFromKeyHoldsNoSecret) {
  auto key = generate_publisher_key();
  ASSERT_TRUE(key);
  SigningKey moved = std::move(*key);
  const unsigned char* old = key->secret();
  EXPECT_TRUE(std::all_of(old, old + SigningKey::kSecretSize, [](unsigned char c) { return c == 0; }));
  EXPECT_FALSE(std::all_of(moved.secret(), moved.secret() + 32, [](unsigned char c) { return c == 0; }));
}
