/*
 * Converts scenes and entity records to and from JSON, as text or as a value tree. The writers
 * count numbers that JSON cannot express and log at most one warning about them per call, while
 * the readers pass the codec's result straight on. Entity keys without a field of their own are
 * kept as extra data.
 */
#include "zem_gamesys/scene_file/scene_file.hpp"

#include "zem_base/log.hpp"

namespace zem_gamesys::scene_file {
namespace {

auto logger() { return zem::log::target("zem_gamesys::scene_file"); }

void warn_nonfinite(int count) {
  if (count > 0) {
    logger()->warn("{} number(s) without a JSON form written as 0 (NaN) or the largest float of their sign", count);
  }
}

}  // namespace

bool EntityData::read_unknown(zem_json::Reader& r, EntityData& e, std::string key) {
  zem_json::Value v;
  if (!r.read_any(v)) return false;
  // A key that appears twice keeps its last value.
  e.extra.entries.insert_or_assign(std::move(key), std::move(v));
  return true;
}

bool EntityData::extra_key_writable(std::string_view key) {
  // An extra entry under a fixed key would put that key into the written object twice, so it is
  // reported and skipped. The comparison minds case.
  for (std::string_view fixed : zem_json::Codec<EntityData>::kKeys) {
    if (fixed == key) {
      logger()->warn("extra data key \"{}\" is a fixed entity key; it is left out", key);
      return false;
    }
  }
  return true;
}

zem_json::ReadResult<SceneFile> scene_file_from_json(std::string_view bytes) {
  return zem_json::read_bytes<SceneFile>(bytes);
}

std::string scene_file_to_json(const SceneFile& scene) {
  int nonfinite = 0;
  std::string text = zem_json::write_text(scene, &nonfinite);
  warn_nonfinite(nonfinite);
  return text;
}

zem_json::Value scene_file_to_value(const SceneFile& scene) {
  int nonfinite = 0;
  zem_json::Value v = zem_json::to_value(scene, &nonfinite);
  warn_nonfinite(nonfinite);
  return v;
}

zem_json::Value entity_data_to_value(const EntityData& entity) {
  int nonfinite = 0;
  zem_json::Value v = zem_json::to_value(entity, &nonfinite);
  warn_nonfinite(nonfinite);
  return v;
}

zem_json::ReadResult<SceneFile> scene_file_from_value(const zem_json::Value& tree) {
  return zem_json::from_value<SceneFile>(tree);
}

}  // namespace zem_gamesys::scene_file
