// The built-in shader Circuit "zem.shader": its files in a project and the
// test that it is installed, switched on and at the locked version. Grass
// and water exist only while the test passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem_resource {
class Resources;
}

namespace zem_engine {

inline constexpr std::string_view kShaderCircuitId = "zem.shader";
inline constexpr std::string_view kShaderManifestPath = "circuits/zem.shader/circuit.toml";

// Whether a feature's Circuit test was made this play, and its result.
enum class Availability : std::uint8_t { Undecided, Absent, Present };

// The version of the first entry of `circuits.lock` text with this id that
// is switched on (a missing or non-boolean "enabled" counts as on); none
// when there is no such entry, its version is not a text, or the text is
// not TOML.
std::optional<std::string> enabled_lock_version(std::string_view lock_text, std::string_view id);

// True when `circuits.lock` and the Circuit's manifest both read through
// the Resources, the manifest's [circuit] id is "zem.shader", and its
// version equals the version of the lock entry byte for byte. Reads both
// files on every call: callers keep the answer.
bool shader_circuit_enabled(const zem_resource::Resources& resources);

}  // namespace zem_engine
