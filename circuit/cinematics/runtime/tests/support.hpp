// A small scene and project for the cinematics tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_json/codec.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_cinematics::testing_support {

inline zem_json::Value json(std::string_view text) {
  auto v = zem_json::read_text<zem_json::Value>(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error().message);
  return *v;
}

// Adds (or replaces) one ExtraData entry.
inline void put_extra(zem_ecs::World& world, zem_ecs::Entity e, std::string key, std::string_view value) {
  zem_gamesys::scene_file::ExtraData extra;
  if (auto old = world.get_cloned<zem_gamesys::scene_file::ExtraData>(e)) extra = *old;
  extra.entries[std::move(key)] = json(value);
  world.insert(e, std::move(extra));
}

inline zem_gamesys::Camera perspective_camera(float fov, bool active) {
  zem_gamesys::Camera c;
  c.projection = zem_gamesys::Perspective{fov, 0.1f, 100.0f};
  c.active = active;
  return c;
}

inline zem_ecs::Entity spawn_camera(zem_ecs::World& world, std::string_view name, zem_scene::Transform t, float fov,
                                    bool active) {
  zem_ecs::Entity e = zem_scene::spawn_named(world, name, t);
  world.insert(e, perspective_camera(fov, active));
  return e;
}

// A fresh project folder holding only circuits.lock with the given text
// (none when the text is empty).
inline std::filesystem::path project_with_lock(std::string_view name, std::string_view lock) {
  auto root = std::filesystem::path(::testing::TempDir()) / "zem_cinematics" / std::string(name);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  if (!lock.empty()) {
    std::FILE* f = std::fopen((root / "circuits.lock").c_str(), "wb");
    std::fwrite(lock.data(), 1, lock.size(), f);
    std::fclose(f);
  }
  return root;
}

inline constexpr std::string_view kEnabledLock =
    "version = 1\n\n[[circuit]]\nid = \"zem.cinematics\"\nversion = \"1.0.0\"\nenabled = true\n";
inline constexpr std::string_view kDisabledLock =
    "version = 1\n\n[[circuit]]\nid = \"zem.cinematics\"\nversion = \"1.0.0\"\nenabled = false\n";

}  // namespace zem_cinematics::testing_support
