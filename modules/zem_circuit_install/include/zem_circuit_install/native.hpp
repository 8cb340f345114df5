// The checks before a native Circuit's editor library may be loaded: every
// install check repeated against the project as it is now, the signature
// verified again from the kept package with a key this user's own install
// recorded, and the library taken from a fresh unpacked copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_circuit_install {

// "linux-x86_64": the entry.native key of this build.
inline constexpr std::string_view kNativeKey = "linux-x86_64";

// A verified copy of a native Circuit. Owns its temporary folder
// ("zem-native-XXXXXX" in the system's temporary folder), removed with
// everything in it when the record goes: keep it while the library is loaded.
class VerifiedNativeCircuit {
public:
  VerifiedNativeCircuit(std::filesystem::path library, std::string id, std::string version, std::string sha256,
                        std::string key_id, std::string key_sha256, std::filesystem::path folder);
  ~VerifiedNativeCircuit();
  VerifiedNativeCircuit(VerifiedNativeCircuit&& other) noexcept;
  VerifiedNativeCircuit& operator=(VerifiedNativeCircuit&& other) noexcept;
  VerifiedNativeCircuit(const VerifiedNativeCircuit&) = delete;
  VerifiedNativeCircuit& operator=(const VerifiedNativeCircuit&) = delete;

  std::filesystem::path library;
  std::string id;
  std::string version;
  std::string sha256;
  std::string key_id;      // "(unspecified)" when the release names none
  std::string key_sha256;  // SHA-256 of the raw public key bytes
  const std::filesystem::path& folder() const { return folder_; }

private:
  std::filesystem::path folder_;
};

zem::Result<VerifiedNativeCircuit> check_native_circuit(const std::filesystem::path& project, std::string_view id);

// The whole file, read-only and never more than one byte past `limit`;
// longer fails with "{path} exceeds the size limit".
zem::Result<std::string> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace zem_circuit_install
