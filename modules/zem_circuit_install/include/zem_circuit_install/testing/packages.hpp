// Test support: publisher keys made per run, packages made by GNU tar or
// byte by byte (for headers no honest tool writes), releases signed with
// those keys, a project to install them into as the registry would, and a
// snapshot of a folder tree. Link `zem_circuit_install_testing`.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_base/error.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_circuit_install/install.hpp"
#include "zem_circuit_install/package.hpp"

namespace zem_circuit_install::testing {

using zem::testing::ScopedEnv;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Keypair {
  std::string key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  explicit Keypair(std::string id) : key_id(std::move(id)) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string public_bytes() const { return std::string(reinterpret_cast<const char*>(pk.data()), pk.size()); }
  zem_circuit::PublisherKey publisher_key() const { return {key_id, base64(public_bytes())}; }
  std::string sign(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return base64(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A .tar.gz of `names` (relative to `dir`) made by GNU tar.
inline std::string gnu_tar(const std::filesystem::path& dir, const std::vector<std::string>& names,
                           const std::filesystem::path& scratch) {
  std::filesystem::path out = scratch / "package.tar.gz";
  std::string cmd = fmt::format("tar -czf '{}' -C '{}'", out.string(), dir.string());
  for (const auto& n : names) cmd += " '" + n + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tar failed: " + cmd);
  std::string bytes = read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

// One raw ustar header block.
inline std::string tar_header(std::string_view name, char type, std::uint64_t size, std::string_view link = "") {
  std::string h(512, '\0');
  auto put = [&](std::size_t at, std::string_view v) {
    std::copy(v.begin(), v.end(), h.begin() + static_cast<long>(at));
  };
  put(0, name.substr(0, 100));
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, fmt::format("{:011o}", size));
  put(136, "00000000000");
  put(148, "        ");
  h[156] = type;
  put(157, link.substr(0, 100));
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, fmt::format("{:06o}", sum));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

inline std::string tar_padding(std::size_t size) { return std::string((512 - size % 512) % 512, '\0'); }

// The bytes compressed by libarchive's gzip writer.
inline std::string gzip(std::string_view raw) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  std::string out(raw.size() + (1 << 20), '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  archive_write_data(a, raw.data(), raw.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

struct RawEntry {
  std::string name;
  char type = '0';
  std::string content{};
  std::optional<std::uint64_t> declared{};
  std::string link{};
};

// A gzip-compressed tar written block by block.
inline std::string raw_package(const std::vector<RawEntry>& entries) {
  std::string tar;
  for (const RawEntry& e : entries) {
    tar += tar_header(e.name, e.type, e.declared.value_or(e.content.size()), e.link);
    tar += e.content + tar_padding(e.content.size());
  }
  tar += std::string(1024, '\0');
  return gzip(tar);
}

// A package file tree, a tar.gz of it and the release that describes it.
inline std::string circuit_toml(std::string_view id, std::string_view version, bool native,
                                std::string_view extra_info = "", std::string_view dependencies = "") {
  std::string t = fmt::format(
      "schema = 1\n\n[circuit]\nid = \"{}\"\nname = \"Test {}\"\npublisher = \"{}\"\ndescription = \"A test "
      "Circuit.\"\n"
      "version = \"{}\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\n",
      id, id, id.substr(0, id.find('.')), version);
  if (native) t += "architectures = [\"x86_64\"]\npermissions = [\"native\", \"editor.ui\"]\n";
  t += extra_info;
  if (!dependencies.empty()) t += fmt::format("\n[dependencies]\n{}", dependencies);
  t += "\n[entry]\nruntime = [\"runtime/main.x\"]\n";
  if (native) t += "native = { \"linux-x86_64\" = \"lib/editor.so\" }\n";
  return t;
}

inline zem_circuit::ReleaseManifest release_for(std::string_view toml, std::string_view bytes, const Keypair* key,
                                                bool name_key = true) {
  auto manifest = zem_circuit::parse_manifest(toml);
  if (!manifest) throw std::runtime_error(manifest.error().to_string());
  zem_circuit::ReleaseManifest r;
  r.manifest = *manifest;
  r.package.file = "package.tar.gz";
  r.package.size = bytes.size();
  r.package.sha256 = zem_circuit::sha256_hex(bytes);
  if (key) {
    if (name_key) r.package.key_id = key->key_id;
    r.package.signature =
        key->sign(circuit_signed_message(manifest->circuit.id, manifest->circuit.version, r.package.sha256));
  }
  r.notes = "First release.";
  return r;
}

// Every path under `root` with its kind and content: equal snapshots mean
// nothing was added, removed or changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

// A project with its own settings folder and a publisher key, into which
// test Circuits are installed as from the registry. A native Circuit's
// package carries `native_library` as its editor library.
struct CircuitProject {
  explicit CircuitProject(std::filesystem::path library = {}) : native_library(std::move(library)) {}

  std::filesystem::path native_library;
  zem::testing::TempDir home{"zem-home"};
  zem::testing::TempDir project{"zem-project"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").string()};
  Keypair key{"k1"};
  std::vector<zem_circuit::PublisherKey> keys{key.publisher_key()};

  // A package of `toml` (plus a library for native Circuits) and its release.
  std::pair<std::string, zem_circuit::ReleaseManifest> package(const std::string& toml, bool native,
                                                               const std::string& packaged_toml = "") {
    std::filesystem::path src = home / ("src-" + std::to_string(++count));
    write_file(src / "circuit.toml", packaged_toml.empty() ? toml : packaged_toml);
    std::vector<std::string> names{"circuit.toml"};
    if (native) {
      write_file(src / "lib/editor.so", read_file(native_library));
      names.push_back("lib");
    }
    std::string bytes = gnu_tar(src, names, home.path());
    return {bytes, release_for(toml, bytes, &key)};
  }
  // What the registry's listing gave for the release's own id and version.
  ReleaseRequest asked(const zem_circuit::ReleaseManifest& release) const {
    const auto& info = release.manifest.circuit;
    return {info.id, info.version, {info.publisher, info.publisher, false, false, keys}};
  }
  zem::Result<void> install(const std::string& toml, bool native) {
    auto [bytes, release] = package(toml, native);
    return install_circuit_release(project.path(), asked(release), release, bytes, "test");
  }
  int count = 0;

  // Temporary folders of this test go to a folder of its own.
  zem::testing::TempDir tmp{"zem-tmp"};
  std::optional<ScopedEnv> tmp_env;
  void private_tmp() { tmp_env.emplace("TMPDIR", tmp.path().string()); }
};

}  // namespace zem_circuit_install::testing
