// A fixture project with installed Circuits: their circuit.toml files in
// the project's circuits folder and their entries in circuits.lock, and a
// settings folder of the test's own (XDG_CONFIG_HOME) for the secret
// settings and the sign-in token.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"

namespace zem_editor::testing {

// The [circuit] table of a fixture Circuit, with `rest` after it.
inline std::string fixture_circuit_toml(std::string_view id, std::string_view name, std::string_view rest) {
  return fmt::format(
      "schema = 1\n\n[circuit]\nid = \"{}\"\nname = \"{}\"\npublisher = \"{}\"\ndescription = \"The {} "
      "Circuit.\"\nversion = \"1.0.0\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\n{}",
      id, name, id.substr(0, id.find('.')), name, rest);
}

// Weather: one component with an integer in 0..10, a labelled number with a
// description and a secret text; two presets, one naming a key no field
// declares and one the secret field.
inline constexpr std::string_view kWeatherRest = R"(
[config.volume]
type = "number"
default = 3
label = "Volume"
description = "How loud the rain is."

[config.token]
type = "string"
secret = true

[[component]]
id = "rain_zone"
name = "Rain zone"
description = "Where it rains."

[[component.fields]]
key = "density"
type = "integer"
default = 4
min = 0
max = 10

[[component.fields]]
key = "wind_speed"
type = "number"
default = 1.5
label = "Wind"
description = "Metres per second."

[[component.fields]]
key = "api_key"
type = "string"
secret = true

[[presets]]
id = "storm"
name = "Storm"
values = { density = 9, gust = 2.5, api_key = "from-preset" }

[[presets]]
id = "calm"
name = "Calm"
values = { density = 1 }
)";

// Bare: a component without description in a Circuit without presets.
inline constexpr std::string_view kBareRest = R"(
[[component]]
id = "bare_zone"
name = "Bare zone"

[[component.fields]]
key = "is_on"
type = "boolean"
)";

inline zem_circuit::Manifest fixture_manifest(std::string_view id, std::string_view name, std::string_view rest) {
  auto m = zem_circuit::parse_manifest(fixture_circuit_toml(id, name, rest));
  if (!m) ADD_FAILURE() << m.error().to_string();
  return m ? *m : zem_circuit::Manifest{};
}

class CircuitFixture : public ProjectFixture {
protected:
  // Writes the Circuits' folders and the lock that lists them, enabled.
  void install_circuits(const std::vector<std::pair<std::string, std::string>>& circuits) {
    zem_circuit::Lock lock;
    for (const auto& [id, toml] : circuits) {
      put("circuits/" + id + "/circuit.toml", toml);
      lock.circuit.push_back({id, "1.0.0", std::string(64, 'a'), "fixture", true});
    }
    ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
  }
  void install_weather() {
    install_circuits({{"acme.weather", fixture_circuit_toml("acme.weather", "Weather", kWeatherRest)},
                      {"acme.bare", fixture_circuit_toml("acme.bare", "Bare", kBareRest)}});
  }

  std::filesystem::path settings_folder() const { return dir_.path() / "config" / "zem"; }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  zem::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
};

}  // namespace zem_editor::testing
