#include "zem_engine/shader_circuit.hpp"

#include "zem_circuit/lock.hpp"
#include "zem_resource/resources.hpp"
#include "zem_toml/document.hpp"

namespace zem_engine {

std::optional<std::string> enabled_lock_version(std::string_view lock_text, std::string_view id) {
  // The shared gate decides whether an enabled entry exists; only then is
  // the first such entry's version looked up.
  if (!zem_circuit::circuit_enabled_in_lock(lock_text, id)) return std::nullopt;
  auto doc = zem_toml::parse(lock_text);
  if (!doc) return std::nullopt;
  for (const zem_toml::Value& entry : *doc->table().find("circuit")->array()) {
    const zem_toml::Table* table = entry.table();
    if (!table) continue;
    const zem_toml::Value* entry_id = table->find("id");
    if (!entry_id || !entry_id->string() || *entry_id->string() != id) continue;
    const zem_toml::Value* enabled = table->find("enabled");
    if (enabled && enabled->boolean() && !*enabled->boolean()) continue;
    const zem_toml::Value* version = table->find("version");
    if (!version || !version->string()) return std::nullopt;
    return *version->string();
  }
  return std::nullopt;
}

bool shader_circuit_enabled(const zem_resource::Resources& resources) {
  std::optional<std::string> locked;
  if (auto lock = resources.read_text("circuits.lock")) locked = enabled_lock_version(*lock, kShaderCircuitId);
  auto manifest_text = resources.read_text(kShaderManifestPath);
  if (!manifest_text) return false;
  auto manifest = zem_toml::parse(*manifest_text);
  if (!manifest) return false;
  const zem_toml::Value* circuit = manifest->table().find("circuit");
  const zem_toml::Table* table = circuit ? circuit->table() : nullptr;
  if (!table) return false;
  const zem_toml::Value* id = table->find("id");
  if (!id || !id->string() || *id->string() != kShaderCircuitId) return false;
  const zem_toml::Value* version = table->find("version");
  return locked && version && version->string() && *version->string() == *locked;
}

}  // namespace zem_engine
