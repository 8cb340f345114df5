// Loaded model geometry by resolved path, reloaded only when the file's
// modification time changes; a failed load is remembered with that time and
// not retried until it changes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zem_base/error.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"

namespace zem_render {

struct CachedModel {
  std::optional<zem_resource::TimeStamp> stamp;                // of the file when it was read
  std::shared_ptr<const model_asset::ModelGeometry> geometry;  // null when the load failed
  std::optional<zem::Error> error;
};

class ModelCache {
public:
  // The entry of `path`, loaded or reloaded when missing or stale. Null when
  // the path does not resolve inside the project.
  const CachedModel* refresh(const zem_resource::Resources& resources, std::string_view path);
  // The entry of a resolved path as it stands, or null.
  const CachedModel* find(const std::filesystem::path& resolved) const;
  // True when the entry was read at the file's current modification time
  // (a game pack never changes).
  static bool is_fresh(const CachedModel& entry, const zem_resource::Resources& resources, std::string_view path);
  void clear() { entries_.clear(); }
  // Forgets the entry of a resolved path.
  void erase(const std::filesystem::path& resolved) { entries_.erase(resolved.string()); }
  std::size_t size() const { return entries_.size(); }

private:
  std::unordered_map<std::string, CachedModel> entries_;
};

// The cached geometry of a model path: none when the path does not resolve,
// has no entry, or its load failed.
const model_asset::ModelGeometry* cached_model(const ModelCache& cache, const zem_resource::Resources& resources,
                                               std::string_view path);

}  // namespace zem_render
