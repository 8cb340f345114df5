/*
 * Keeps loaded model geometry by resolved path, along with the modification stamp it was loaded
 * under. Refreshing does the loading and reuses an entry while its stamp is unchanged; the lookups
 * never load. A failed load is stored as well, with its error and no geometry, so it is not
 * retried until the stamp changes.
 */
#include "zem_render/model_cache.hpp"

namespace zem_render {

bool ModelCache::is_fresh(const CachedModel& entry, const zem_resource::Resources& resources, std::string_view path) {
  return entry.stamp == resources.modified_secs(path);
}

const CachedModel* ModelCache::refresh(const zem_resource::Resources& resources, std::string_view path) {
  auto resolved = resources.resolve(path);
  if (!resolved) return nullptr;
  std::string key = resolved->string();
  // Taken before loading, so a file modified during the load shows a different stamp at the next
  // refresh.
  auto stamp = resources.modified_secs(path);
  if (auto it = entries_.find(key); it != entries_.end() && it->second.stamp == stamp) return &it->second;
  CachedModel entry;
  entry.stamp = stamp;
  auto loaded = model_asset::load_model_geometry(resources, path);
  if (loaded)
    entry.geometry = std::make_shared<const model_asset::ModelGeometry>(std::move(*loaded));
  else
    entry.error = std::move(loaded.error());
  auto& slot = entries_[std::move(key)];
  slot = std::move(entry);
  return &slot;
}

const CachedModel* ModelCache::find(const std::filesystem::path& resolved) const {
  auto it = entries_.find(resolved.string());
  return it == entries_.end() ? nullptr : &it->second;
}

// Null covers an unresolved path, a model not yet refreshed and a failed load alike.
const model_asset::ModelGeometry* cached_model(const ModelCache& cache, const zem_resource::Resources& resources,
                                               std::string_view path) {
  auto resolved = resources.resolve(path);
  if (!resolved) return nullptr;
  const CachedModel* entry = cache.find(*resolved);
  return entry ? entry->geometry.get() : nullptr;
}

}  // namespace zem_render
