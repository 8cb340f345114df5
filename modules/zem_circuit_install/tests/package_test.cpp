/*
 * Tests the package layer on its own: verification of size, digest and signature, then unpacking,
 * then reading the manifest at the archive's root. Well-formed archives are made with gnu_tar from
 * real folders, while hostile ones are put together entry by entry with raw_package, since tar
 * would not readily write them. verify_package works on bytes, release and keys alone; the
 * unpacking tests need a fresh target folder and look at the disk afterwards.
 */
#include "zem_circuit_install/package.hpp"

#include <sys/stat.h>

#include "zem_circuit_install/testing/packages.hpp"

namespace zem_circuit_install {
namespace {
using namespace testing;
using zem::testing::TempDir;

// Declares a native Circuit, so a release made from it is refused when its signature is missing.
const std::string kToml = circuit_toml("acme.tools", "1.0.0", true);

// A correctly signed package with its release, from which the tests derive their faulty variants.
// The constructor needs `dir` and `key`, which are ready because members are initialised before
// its body runs.
struct Signed {
  TempDir dir{"zem-pkg"};
  Keypair key{"k1"};
  std::string bytes;
  zem_circuit::ReleaseManifest release;
  Signed() {
    write_file(dir / "src/circuit.toml", kToml);
    write_file(dir / "src/lib/editor.so", "not really a library");
    bytes = gnu_tar(dir / "src", {"circuit.toml", "lib"}, dir.path());
    release = release_for(kToml, bytes, &key);
  }
  std::vector<zem_circuit::PublisherKey> keys() const {
    // The matching key comes second on purpose: verification succeeds only if the release's key id
    // is used to choose it.
    return {Keypair("other").publisher_key(), key.publisher_key()};
  }
};

TEST(VerifyPackage, AcceptsTheSignedReleaseAndAnUppercaseDigest) {
  Signed s;
  EXPECT_TRUE(verify_package(s.bytes, s.release, s.keys()));
  auto upper = s.release;
  // The signature is not made again, so it must still be checked against the digest in its
  // original lower case.
  for (char& c : upper.package.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_package(s.bytes, upper, s.keys()));
  // No key id: the first key is the one that must verify.
  auto unnamed = release_for(kToml, s.bytes, &s.key, false);
  EXPECT_TRUE(verify_package(s.bytes, unnamed, std::vector{s.key.publisher_key()}));
  // Without a key id the first key counts, and here that is the unrelated one. The matching key in
  // second place is not tried.
  EXPECT_FALSE(verify_package(s.bytes, unnamed, s.keys()));
}

TEST(VerifyPackage, RefusesEveryMismatchWithItsMessage) {
  Signed s;
  std::string digest = zem_circuit::sha256_hex(s.bytes);
  struct Case {
    std::string name;
    // Receives copies of the bytes, the release and the keys, and spoils one of them.
    std::function<void(std::string&, zem_circuit::ReleaseManifest&, std::vector<zem_circuit::PublisherKey>&)> change;
    std::string message;
  };
  std::string flipped_digest;
  // The flipped byte has an empty message because its text contains the digest of the changed
  // bytes, known only in the loop. The 31-byte key and the 63-byte signature are proper base64, so
  // it is their decoded length that gets refused. The key case changes k[1], the one the release
  // names.
  const Case cases[] = {
      {"wrong size", [](auto&, auto& r, auto&) { r.package.size += 1; },
       fmt::format("the download is {} bytes but the release says {}", s.bytes.size(), s.bytes.size() + 1)},
      {"flipped byte", [](auto& b, auto&, auto&) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01); }, ""},
      {"unsigned native", [](auto&, auto& r, auto&) { r.package.signature.reset(); },
       "native Circuit releases must be signed by their publisher"},
      {"unknown key id", [](auto&, auto& r, auto&) { r.package.key_id = "k9"; }, "unknown signing key k9"},
      {"no keys", [](auto&, auto&, auto& k) { k.clear(); },
       "the release is signed but the registry has no key for this publisher"},
      {"signature without the final line feed",
       [&](auto&, auto& r, auto&) {
         std::string m = circuit_signed_message("acme.tools", "1.0.0", digest);
         m.pop_back();
         r.package.signature = s.key.sign(m);
       },
       "signature check failed: this package was not signed by its publisher: signature error: Verification "
       "equation was not satisfied"},
      {"31-byte public key", [](auto&, auto&, auto& k) { k[1].public_key = base64(std::string(31, 'a')); },
       "bad public key"},
      {"63-byte signature", [](auto&, auto& r, auto&) { r.package.signature = base64(std::string(63, 's')); },
       "bad signature"},
      {"signature not base64", [](auto&, auto& r, auto&) { r.package.signature = "&&&"; }, "invalid base64 text"},
  };
  for (const Case& c : cases) {
    // Fresh copies in each round keep one case's damage out of the next.
    std::string bytes = s.bytes;
    auto release = s.release;
    auto keys = s.keys();
    c.change(bytes, release, keys);
    auto r = verify_package(bytes, release, keys);
    ASSERT_FALSE(r) << c.name;
    std::string expected = c.message.empty()
                               ? fmt::format(
                                     "checksum mismatch: expected {}, got {}. The download is damaged or was "
                                     "changed.",
                                     s.release.package.sha256, zem_circuit::sha256_hex(bytes))
                               : c.message;
    EXPECT_EQ(r.error().to_string(), expected) << c.name;
  }
}

// A Circuit without native code may be unsigned as long as its publisher has no keys. Once a key
// is known, a missing signature is refused, so dropping the signature does not get round the
// check.
TEST(VerifyPackage, UnsignedReleasesOfPublishersWithoutKeys) {
  TempDir dir("zem-pkg");
  std::string toml = circuit_toml("acme.plain", "1.0.0", false);
  write_file(dir / "src/circuit.toml", toml);
  std::string bytes = gnu_tar(dir / "src", {"circuit.toml"}, dir.path());
  auto release = release_for(toml, bytes, nullptr);
  EXPECT_TRUE(verify_package(bytes, release, {}));
  Keypair key("k1");
  auto r = verify_package(bytes, release, std::vector{key.publisher_key()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "this publisher signs its releases but this one has no signature");
}

// The signed message and signature are what a publisher's own tools make:
// OpenSSL verifies a libsodium signature over exactly these bytes.
TEST(VerifyPackage, SignatureIsPlainEd25519OverTheFourLines) {
  TempDir dir("zem-pkg");
  Keypair key("k1");
  std::string message = circuit_signed_message("acme.tools", "1.0.0", std::string(64, 'a'));
  EXPECT_EQ(message, "zem-circuit/v1\nacme.tools\n1.0.0\n" + std::string(64, 'a') + "\n");
  // The first line differs between Circuits and Hooks, so a signature made for one kind can't
  // verify for the other even with equal id, version and digest.
  EXPECT_EQ(hook_signed_message("steam", "0.1.4", "ff"), "zem-hook/v1\nsteam\n0.1.4\nff\n");
  auto sig = decode_base64(key.sign(message));
  ASSERT_TRUE(sig);
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte prefix, then the key.
  const std::string spki_prefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  // spki_prefix is built with an explicit length because its last byte is zero, and a plain C
  // string would end before it.
  write_file(dir / "pub.der", spki_prefix + key.public_bytes());
  write_file(dir / "msg", message);
  write_file(dir / "sig", *sig);
  // With -rawin openssl takes the file as the message itself and not as a finished digest, as
  // Ed25519 requires.
  std::string cmd = fmt::format(
      "openssl pkeyutl -verify -pubin -inkey '{}' -keyform DER -rawin -in '{}' -sigfile '{}' >/dev/null 2>&1",
      (dir / "pub.der").string(), (dir / "msg").string(), (dir / "sig").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // The same command must fail once the last line feed is gone, which shows that its success above
  // depended on the exact bytes.
  write_file(dir / "msg", message.substr(0, message.size() - 1));
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST(UnpackPackage, WritesFilesAndFoldersOfAGnuTarArchive) {
  TempDir dir("zem-pkg");
  write_file(dir / "src/circuit.toml", "x");
  // 200,000 bytes fill 390 tar blocks of 512 and 320 bytes of another, so the padding after the
  // content must not end up in the file.
  write_file(dir / "src/assets/deep/a.bin", std::string(200'000, 'q'));
  std::filesystem::create_directories(dir / "src/empty");
  // Longer than the 100 bytes of a tar header's name field, so GNU tar stores the name in a record
  // of its own before the entry.
  std::string long_name(150, 'n');
  write_file(dir / "src/assets" / long_name, "long");
  std::string bytes = gnu_tar(dir / "src", {"circuit.toml", "assets", "empty"}, dir.path());
  // The parent folder "out" does not exist yet, so unpacking has to create it as well.
  ASSERT_TRUE(unpack_package(bytes, dir / "out/x"));
  EXPECT_EQ(read_file(dir / "out/x/assets/deep/a.bin"), std::string(200'000, 'q'));
  EXPECT_EQ(read_file(dir / "out/x/assets" / long_name), "long");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/x/empty"));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "out/x/circuit.toml").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0666u & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put back at once. With
        // 022, for example, the expected mode is 0644.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  auto again = unpack_package(bytes, dir / "out/x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), (dir / "out/x").string() + " already exists");
}

// Each archive breaks one rule of the unpacker; afterwards the limits are tried from the allowed
// side, to show that they are inclusive.
TEST(UnpackPackage, RefusesHostileArchives) {
  std::vector<RawEntry> many;
  for (int i = 0; i < 20'001; ++i) many.push_back({fmt::format("f{:05}", i), '0'});
  // Leaves out the last of the 20,001 entries, so f00000 to f19999 remain, which is exactly the
  // limit.
  std::vector<RawEntry> exactly(many.begin(), many.end() - 1);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // The bytes \xff and \xfe are both invalid UTF-8 and turn into the same replacement character,
  // so two different names would meet in one file. The case that is not gzip is otherwise a
  // complete tar, a header and two zero blocks, so only the compression is missing.
  const Case cases[] = {
      {"climbs out", raw_package({{"../x", '0', "evil"}}), "package entry ../x: must not use . or .. or a drive"},
      {"absolute", raw_package({{"/a", '0', "evil"}}), "package entry /a: must be a relative path with / separators"},
      {"backslash", raw_package({{"a\\b", '0', "x"}}), "package entry a\\b: must be a relative path with / separators"},
      {"./ prefix", raw_package({{"./", '5'}, {"./circuit.toml", '0', "x"}}),
       "package entry ./: must not use . or .. or a drive"},
      {"symlink", raw_package({{"lib", '2', "", 0, "/etc"}}),
       "package entry lib is a Symlink; only files and folders are allowed"},
      {"hardlink", raw_package({{"a", '0', "x"}, {"b", '1', "", 0, "a"}}),
       "package entry b is a Link; only files and folders are allowed"},
      {"fifo", raw_package({{"pipe", '6'}}), "package entry pipe is a Fifo; only files and folders are allowed"},
      {"char device", raw_package({{"tty", '3'}}), "package entry tty is a Char; only files and folders are allowed"},
      {"names equal once made UTF-8", raw_package({{"a\xff.txt", '0', "first"}, {"a\xfe.txt", '0', "second"}}),
       "package entry a\uFFFD.txt has the name of an earlier entry once its invalid UTF-8 is replaced"},
      {"folder names equal once made UTF-8", raw_package({{"d\xff/", '5'}, {"d\xfe/", '5'}}),
       "package entry d\uFFFD/ has the name of an earlier entry once its invalid UTF-8 is replaced"},
      {"20,001 entries", raw_package(many), "package has more than 20000 files"},
      {"1 GiB + 1 declared", raw_package({{"big", '0', "", (std::uint64_t(1) << 30) + 1}}),
       "package unpacks to more than 1024 MB"},
      {"not gzip", std::string(tar_header("a", '0', 0)) + std::string(1024, '\0'),
       "the package is not a gzip-compressed tar archive"},
  };
  for (const Case& c : cases) {
    // Each case gets its own parent folder, so whatever lies beside "out" afterwards was written
    // by that archive.
    TempDir dir("zem-pkg");
    auto r = unpack_package(c.bytes, dir / "out");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.message) << c.name;
    // Nothing escaped the target folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "out");
  }
  TempDir dir("zem-pkg");
  ASSERT_TRUE(unpack_package(raw_package(exactly), dir / "out"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/f19999"));
  // Exactly 1 GiB of declared sizes passes the count (and then fails only
  // because the content is not there).
  auto at_limit = unpack_package(raw_package({{"big", '0', "", std::uint64_t(1) << 30}}), dir / "out2");
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error().to_string(), "package unpacks to more than 1024 MB");
}

// Covers the limit on the compressed size, and then archives whose entries conflict with what
// earlier entries have put on disk.
TEST(UnpackPackage, SizeLimitComesFirstAndFoldersAreCheckedOnDisk) {
  TempDir dir("zem-pkg");
  // One byte over the limit and all zeros, which is not gzip either. The message about the size
  // shows that the length is checked before the format.
  std::string big(kMaxPackageBytes + 1, '\0');
  auto r = unpack_package(big, dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "package is larger than 256 MB");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  // A directory entry "assets//" is created as "assets"; a later entry of
  // the same file replaces it.
  ASSERT_TRUE(
      unpack_package(raw_package({{"assets//", '5'}, {"assets/a", '0', "1"}, {"assets/a", '0', "2"}}), dir / "ok"));
  EXPECT_EQ(read_file(dir / "ok/assets/a"), "2");
  // A folder needed where a file already is: refused, nothing followed.
  auto clash = unpack_package(raw_package({{"a", '0', "x"}, {"a/b", '0', "y"}}), dir / "clash");
  ASSERT_FALSE(clash);
  // The end of the message is the system's text for ENOTDIR, since "a" is a file and can't hold
  // "b".
  EXPECT_EQ(clash.error().to_string(), "creating " + (dir / "clash/a").string() + ": Not a directory");
}

// Long-name records are bounded: a GNU long name is consumed as the next
// entry's path, and a path past the limit, or a record too large to be a
// name, is refused before anything is held for it.
TEST(UnpackPackage, LongNameRecordsAreBounded) {
  TempDir dir("zem-pkg");
  // 362 bytes in all, too long for the header's name field, while each part of 120 bytes is still
  // a legal file name on its own.
  std::string name = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
  // The record's content ends in a zero byte that must not become part of the name. The following
  // entry's own name, "short", is ignored.
  auto ok = unpack_package(raw_package({{"././@LongLink", 'L', name + '\0'}, {"short", '0', "x"}}), dir / "ok");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(read_file(dir / "ok" / name), "x");

  // One byte over the limit of 4096, not counting the closing zero byte.
  std::string too_long(4097, 'n');
  auto long_path =
      unpack_package(raw_package({{"././@LongLink", 'L', too_long + '\0'}, {"short", '0', "x"}}), dir / "long");
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error().to_string(), "package entry path is longer than 4096 bytes");

  // The header declares 512 MiB but nothing follows, so the refusal must rest on the declared
  // size. The pax record below, type x, is held to the same bound.
  auto huge = unpack_package(raw_package({{"././@LongLink", 'L', "", std::uint64_t(512) << 20}, {"short", '0', "x"}}),
                             dir / "huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().to_string(), "Special header too large");
  auto huge_pax = unpack_package(
      raw_package({{"PaxHeaders/short", 'x', "", std::uint64_t(512) << 20}, {"short", '0', "x"}}), dir / "pax");
  ASSERT_FALSE(huge_pax);
  EXPECT_EQ(huge_pax.error().to_string(), "Special header too large");
}

// check_package_manifest takes just the bytes and a target folder, with no release or keys, so a
// good result says nothing about the signature.
TEST(CheckPackageManifest, ReadsTheRootManifest) {
  Signed s;
  auto m = check_package_manifest(s.bytes, s.dir / "unpacked");
  ASSERT_TRUE(m) << m.error().to_string();
  // Compares the whole manifest and not just id and version, as any differing field counts as a
  // mismatch.
  EXPECT_EQ(*m, s.release.manifest);
  TempDir dir("zem-pkg");
  auto none = check_package_manifest(raw_package({{"readme", '0', "hi"}}), dir / "x");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().to_string().starts_with("the package has no valid circuit.toml at its root: "))
      << none.error().to_string();
}

}  // namespace
}  // namespace zem_circuit_install
