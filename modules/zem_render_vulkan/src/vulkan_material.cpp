// Material shaders and textures: project files the draws reference by path,
// loaded on first use, reloaded when their modification time changes
// (compared at most every 0.7 s), forgotten when the project changes. A
// failed load is remembered with the file's time and retried only when it
// changes.
#include <algorithm>
#include <filesystem>
#include <set>

#include "vulkan_frame.hpp"
#include "vulkan_internal.hpp"
#include "zem_base/log.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/fog.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/render_inputs.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using zem_resource::TimeStamp;

namespace {

// Both the root and the pack have to match: the same folder opened with another pack counts as a
// different project, and every loaded material shader is then dropped.
bool same_project(const zem_resource::Resources& a, const zem_resource::Resources& b) {
  return same_project_path(a.root(), b.root()) && a.pack() == b.pack();
}

// The module of a material shader file, checked before anything reaches the
// driver. Files in the project folder are measured before they are read, so
// an oversized file is refused without loading it.
zem::Result<VkShaderModule> load_material_shader(const Gfx& gfx, const zem_resource::Resources& resources,
                                                 const std::string& path) {
  // If the path doesn't resolve, the size check is skipped and the read below is left to report
  // the error.
  if (!resources.pack()) {
    if (auto resolved = resources.resolve(path)) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(*resolved, ec);
      // The error code is tested first because file_size returns the largest possible value on
      // failure, which would otherwise read as an oversized file.
      if (!ec && size > pipeline::kMaterialShaderSizeLimit) {
        return zem::fail("material shader exceeds the size limit");
      }
    }
  }
  auto bytes = resources.read_bytes(path);
  if (!bytes) return zem::fail(std::move(bytes));
  auto words = pipeline::compile_material_shader(std::as_bytes(std::span(*bytes)));
  if (!words) return zem::fail(std::move(words));
  return pipeline::create_spirv_module(gfx, *words);
}

// The GPU must be done with the texture before this runs, so callers wait for the device first.
// The descriptor set is freed before the image whose view it refers to, and then cleared so that a
// second call can't free it again.
void release_texture(VulkanRenderer& r, const Gfx& gfx, TextureEntry& entry) {
  if (entry.set && r.pool) (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, r.pool, 1, &entry.set);
  entry.set = VK_NULL_HANDLE;
  destroy_image(entry.image, gfx);
}

// An empty string counts as blank too, since all_of holds for an empty range. The range from tab
// to carriage return covers codes 9 to 13, which includes the newline.
bool blank(const std::string& text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Works in two steps: entries that no model or grass names any more are released, then each path
// in use is loaded if it is new or its file has changed. Afterwards every path in use has an
// entry, with or without a module.
void prepare_material_shaders(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world,
                              const zem_resource::Resources& resources) {
  // A set, so a shader shared by many models is loaded once.
  std::set<std::string> in_use;
  for (const auto& [entity, model] : world.iter<zem_gamesys::Model>()) {
    if (!model.fragment_shader.empty()) in_use.insert(model.fragment_shader);
  }
  for (const auto& [entity, grass] : world.iter<TerrainGrass>()) {
    if (!grass.shader.empty()) in_use.insert(grass.shader);
  }
  // The first call has nothing to compare with and counts as a change.
  const bool project_changed = !r.last_resources || !same_project(*r.last_resources, resources);
  // The paths are gathered first because erasing from the map inside the loop over it would
  // invalidate the loop's iterator.
  std::vector<std::string> evict;
  for (const auto& [path, entry] : r.material_shaders) {
    if (project_changed || !in_use.contains(path)) evict.push_back(path);
  }
  if (!evict.empty()) {
    // One wait covers all the evictions, and calls that evict nothing don't stall.
    wait_device_idle(gfx);
    ++r.content_revision;
    for (const std::string& path : evict) {
      pipeline::release_material_shader(r.material_shaders.at(path), gfx);
      r.material_shaders.erase(path);
      r.material_stamps.erase(path);
    }
  }
  r.last_resources = resources;
  // Asked once per call, so all paths share one answer.
  const bool fired = reload_timer_fires(r.shader_timer, r.clock());
  for (const std::string& path : in_use) {
    const std::optional<TimeStamp> stamp = resources.modified_secs(path);
    auto cached = r.material_shaders.find(path);
    if (cached != r.material_shaders.end()) {
      // Failed entries take this exit too, so a broken shader isn't compiled again on each call.
      // Two missing times compare equal, so a path without a time is left alone until it gets one.
      if (!fired || r.material_stamps[path] == stamp) continue;
      wait_device_idle(gfx);
      pipeline::release_material_shader(cached->second, gfx);
      r.material_shaders.erase(cached);
    }
    pipeline::MaterialShaderEntry entry;
    auto module = load_material_shader(gfx, resources, path);
    if (module) {
      entry.module = *module;
    } else {
      // The draws that use it fall back to the built-in material.
      const std::string text = fmt::format("material shader {}: {}", path, module.error());
      render_log()->error("{}", text);
      console_error(world, text);
    }
    r.material_shaders.emplace(path, std::move(entry));
    // This time was taken before the file was read. If the file is saved in between, its newer
    // time differs from the recorded one and the next check loads it again.
    r.material_stamps[path] = stamp;
    ++r.content_revision;
  }
}

std::vector<std::string> texture_paths_in_use(const VulkanRenderer& r, const zem_ecs::World& world,
                                              const zem_resource::Resources& resources,
                                              const OverlayDrawData* overlay) {
  std::vector<std::string> paths;
  for (const auto& [entity, model] : world.iter<zem_gamesys::Model>()) {
    paths.push_back(model.texture);
    if (model.mesh_asset.empty()) continue;
    const auto* geometry = cached_model(r.model_cache, resources, model.mesh_asset);
    // The textures named by the model's materials are added to its own; without geometry only the
    // model's own texture is listed.
    if (geometry && geometry->asset) model_asset::material_texture_paths(*geometry->asset, model.mesh_asset, paths);
  }
  for (const auto& [entity, sprite] : world.iter<zem_gamesys::Sprite>()) paths.push_back(sprite.texture);
  for (const auto& [entity, emitter] : world.iter<zem_gamesys::particles::ParticleEmitter>()) {
    paths.push_back(emitter.texture);
  }
  for (const auto& [entity, emitter] : world.iter<zem_gamesys::fog::FogEmitter>()) paths.push_back(emitter.texture);
  std::erase_if(paths, blank);
  // unique drops only neighbouring duplicates, so sorting has to come first: b, a, b becomes a, b,
  // b and then a, b.
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (overlay) {
    for (const OverlayItem& item : overlay->items) {
      // Overlay images are appended in overlay order, so the list is no longer sorted as a whole
      // and needs a linear search.
      if (item.image && !item.image->empty() && std::ranges::find(paths, *item.image) == paths.end()) {
        paths.push_back(*item.image);
      }
    }
  }
  return paths;
}

void prepare_textures(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world,
                      const zem_resource::Resources& resources, const OverlayDrawData* overlay) {
  if (!r.texture_root || !same_project_path(*r.texture_root, resources.root())) {
    if (!r.textures.empty()) {
      wait_device_idle(gfx);
      ++r.content_revision;
    }
    for (auto& [path, entry] : r.textures) release_texture(r, gfx, entry);
    r.textures.clear();
    r.texture_load_records.clear();
    r.texture_root = resources.root();
  }
  const std::vector<std::string> paths = texture_paths_in_use(r, world, resources, overlay);
  prepare_interface_atlas(r, gfx, overlay);
  const bool fired = reload_timer_fires(r.texture_timer, r.clock());
  for (const std::string& path : paths) {
    auto cached = r.textures.find(path);
    // Loaded textures are looked at again only when the timer fires, while a path not yet loaded
    // goes on at once and needn't wait for it.
    if (!fired && cached != r.textures.end()) continue;
    const std::optional<TimeStamp> stamp = resources.modified_secs(path);
    if (cached != r.textures.end()) {
      if (cached->second.stamp == stamp) continue;
    } else if (auto record = r.texture_load_records.find(path); record != r.texture_load_records.end()) {
      // A path that failed with time 100 is skipped until the timer fires and its time is
      // something other than 100.
      if (!fired || record->second == stamp) continue;
    }
    auto image = resources.read_image(path);
    if (!image) {
      // The console gets the message only if the path has no failure on record, so repeated
      // failures don't fill it.
      if (!r.texture_load_records.contains(path)) console_error(world, image.error().to_string());
      r.texture_load_records[path] = stamp;
      continue;
    }
    auto texture =
        create_texture(gfx, image->width, image->height, std::as_bytes(std::span(image->pixels)), true, path);
    if (!texture) {
      render_log()->error("texture {}: {}", path, texture.error());
      r.texture_load_records[path] = stamp;
      continue;
    }
    auto set = texture_set(r, gfx, texture->view);
    if (!set) {
      render_log()->error("texture {}: {}", path, set.error());
      // No entry owns the new image yet, so it has to be destroyed here.
      destroy_image(*texture, gfx);
      r.texture_load_records[path] = stamp;
      continue;
    }
    TextureEntry entry{*texture, *set, stamp};
    // The replacement is complete before the old texture is released, so a failed reload leaves
    // the old one in use. The wait is needed because submitted frames may still sample it.
    if (cached != r.textures.end()) {
      wait_device_idle(gfx);
      release_texture(r, gfx, cached->second);
      cached->second = entry;
    } else {
      r.textures.emplace(path, entry);
    }
    // With the record gone, a later failure of this path can reach the console again.
    r.texture_load_records.erase(path);
    ++r.content_revision;
    render_log()->info("texture loaded: {}", path);
  }
}

}  // namespace zem_render::vulkan
