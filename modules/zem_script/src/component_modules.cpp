// Audio, Path, Sprite, Model, Light and Camera: one component of the object
// the call addresses, and the screen conversions of its camera.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "modules.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/components.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
using value::ValueKind;
namespace audio = zem_gamesys::audio;

namespace {

bool string_first(Args args) { return !args.empty() && args[0].is(ValueKind::String); }
std::string first_text(Args args) { return std::string(args[0].as_string().view()); }
// max(v, low) that also takes NaN to `low`.
float at_least(float v, float low) { return v > low ? v : low; }

XValue colour_list(glm::vec4 c) {
  return value::value_list({XValue::number(static_cast<double>(c.r)), XValue::number(static_cast<double>(c.g)),
                            XValue::number(static_cast<double>(c.b)), XValue::number(static_cast<double>(c.a))});
}

XValue number_value(float f) { return XValue::number(static_cast<double>(f)); }

TextResult<XValue> send_sound(World& world, audio::SoundCommand command) {
  auto queue = world.try_resource_mut<audio::SoundCommands>();
  if (!queue) return fail_text("audio is not available");
  queue->commands.push_back(std::move(command));
  return XValue::null();
}

}  // namespace

// ---------------------------------------------------------------- Audio

TextResult<XValue> audio_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  World& world = host.world;
  if (method == "Stop") return send_sound(world, audio::StopSource{target});
  if (method == "StopAll") return send_sound(world, audio::StopAll{});
  if (method == "Playing") {
    auto voices = world.try_resource<audio::ObjectVoices>();
    return XValue::boolean(voices && voices->entities.contains(target));
  }
  if (method == "PlaySound") {
    if (!string_first(args)) return fail_text("PlaySound(\"sounds/file.wav\", volume, pitch)");
    audio::PlayFile play;
    play.path = first_text(args);
    if (args.size() > 1) {
      auto v = to_number(args[1], "volume");
      if (!v) return std::unexpected(std::move(v.error()));
      play.volume = *v;
    }
    if (args.size() > 2) {
      auto p = to_number(args[2], "pitch");
      if (!p) return std::unexpected(std::move(p.error()));
      play.pitch = *p;
    }
    if (auto source = world.get<audio::AudioSource>(target); source && source->spatial) {
      auto global = world.get<zem_scene::GlobalTransform>(target);
      play.position = global ? glm::vec3(global->matrix[3]) : glm::vec3(0.0f);
      play.min_distance = source->min_distance;
      play.max_distance = source->max_distance;
    }
    return send_sound(world, std::move(play));
  }
  auto source = world.get_mut<audio::AudioSource>(target);
  if (!source) return fail_text("this object has no Audio Source");
  if (method == "Play") {
    source = {};
    return send_sound(world, audio::PlaySource{target});
  }
  if (method == "Clip") return XValue::string(source->clip);
  if (method == "Volume") return number_value(source->volume);
  if (method == "Pitch") return number_value(source->pitch);
  if (method == "SetClip") {
    if (!string_first(args)) return fail_text("SetClip(\"sounds/file.wav\")");
    source->clip = first_text(args);
    return XValue::null();
  }
  if (method == "SetLoop") {
    source->looping = !args.empty() && args[0].is(ValueKind::Bool) && args[0].as_bool();
    return XValue::null();
  }
  if (method == "SetVolume" || method == "SetPitch") {
    const bool volume = method == "SetVolume";
    if (args.empty()) return fail_text(volume ? "SetVolume(volume)" : "SetPitch(pitch)");
    auto n = to_number(args[0], volume ? "volume" : "pitch");
    if (!n) return std::unexpected(std::move(n.error()));
    if (volume)
      source->volume = at_least(*n, 0.0f);
    else
      source->pitch = at_least(*n, 0.01f);
    return XValue::null();
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Path

TextResult<XValue> path_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  auto path = host.world.get_mut<zem_gamesys::physics::PathFollow>(target);
  if (!path) return fail_text("entity has no sketched path");
  if (method == "Play" || method == "Stop" || method == "Pause") {
    path->playing = method == "Play";
    return XValue::null();
  }
  if (method == "Playing") return XValue::boolean(path->playing);
  if (method == "Speed") return number_value(path->speed);
  if (method == "Points") return XValue::integer(static_cast<std::int64_t>(path->points.size()));
  if (method == "SetSpeed") {
    if (args.empty()) return fail_text("SetSpeed(speed)");
    auto n = to_number(args[0], "speed");
    if (!n) return std::unexpected(std::move(n.error()));
    path->speed = *n;
    return XValue::null();
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Sprite

TextResult<XValue> sprite_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  auto sprite = host.world.get_mut<zem_gamesys::Sprite>(target);
  if (!sprite) return fail_text("entity has no sprite");
  if (method == "Color") return colour_list(sprite->color);
  if (method == "SetColor") {
    auto c = to_colour(args);
    if (!c) return std::unexpected(std::move(c.error()));
    sprite->color = *c;
    return XValue::null();
  }
  if (method == "SetSize") {
    auto v = to_vector(args);
    if (!v) return std::unexpected(std::move(v.error()));
    sprite->size = glm::vec2(v->x, v->y);
    return XValue::null();
  }
  const bool on = !args.empty() && to_truth(args[0]);
  if (method == "SetFlipX") {
    sprite->flip_x = on;
  } else if (method == "SetFlipY") {
    sprite->flip_y = on;
  } else if (method == "SetVisible") {
    sprite->visible = on;
  } else {
    return unknown_member(method);
  }
  return XValue::null();
}

// ---------------------------------------------------------------- Model

Served model_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  static constexpr std::string_view kServed[] = {"Play",
                                                 "Pause",
                                                 "Resume",
                                                 "Playing",
                                                 "Animation",
                                                 "AnimationTime",
                                                 "SetAnimationTime",
                                                 "AnimationSpeed",
                                                 "SetAnimationSpeed",
                                                 "Loop",
                                                 "SetLoop",
                                                 "Visible",
                                                 "Color"};
  if (std::find(std::begin(kServed), std::end(kServed), method) == std::end(kServed)) return std::nullopt;
  auto model = host.world.get_mut<zem_gamesys::Model>(target);
  if (!model) return fail_text("this object has no Model");
  if (method == "Play") {
    model->animation = string_first(args) ? first_text(args) : std::string();
    model->animation_enabled = true;
    model->clock = 0.0;
  } else if (method == "Pause") {
    if (!model->clock) model->clock = 0.0;
    model->animation_enabled = false;
  } else if (method == "Resume") {
    model->animation_enabled = true;
  } else if (method == "Playing") {
    return XValue::boolean(model->animation_enabled);
  } else if (method == "Animation") {
    return XValue::string(model->animation);
  } else if (method == "AnimationTime") {
    return XValue::number(model->clock.value_or(0.0));
  } else if (method == "SetAnimationTime") {
    auto t = to_described_number(arg_at(args, 0), "the time");
    if (!t) return std::unexpected(std::move(t.error()));
    model->clock = *t > 0.0 ? *t : 0.0;
  } else if (method == "AnimationSpeed") {
    return number_value(model->animation_speed);
  } else if (method == "SetAnimationSpeed") {
    if (!model->clock) model->clock = 0.0;
    auto s = to_described_number(arg_at(args, 0), "the speed");
    if (!s) return std::unexpected(std::move(s.error()));
    model->animation_speed = at_least(static_cast<float>(*s), 0.0f);
  } else if (method == "Loop") {
    return XValue::boolean(model->animation_loop);
  } else if (method == "SetLoop") {
    model->animation_loop = !args.empty() && to_truth(args[0]);
  } else if (method == "Visible") {
    return XValue::boolean(model->visible);
  } else {
    return colour_list(model->color);
  }
  return XValue::null();
}

TextResult<XValue> model_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  auto model = host.world.get_mut<zem_gamesys::Model>(target);
  if (!model) return fail_text("entity has no model");
  if (method == "SetColor") {
    auto c = to_colour(args);
    if (!c) return std::unexpected(std::move(c.error()));
    model->color = *c;
    return XValue::null();
  }
  if (method == "SetVisible") {
    model->visible = !args.empty() && to_truth(args[0]);
    return XValue::null();
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Light

TextResult<XValue> light_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  using zem_gamesys::ShadowTechnique;
  static constexpr std::string_view kTechniques[] = {"Inherit", "Disabled", "ShadowMap", "Volume", "RayTraced"};
  auto light = host.world.get_mut<zem_gamesys::Light>(target);
  if (!light) return fail_text("this object has no Light");
  if (method == "Color") return vector_value(light->color);
  if (method == "Brightness") return number_value(light->intensity);
  if (method == "CastShadows") return XValue::boolean(light->cast_shadows);
  if (method == "SoftShadows") return XValue::boolean(light->shadow.soft.enabled);
  if (method == "ShadowIntensity") return number_value(light->shadow.intensity);
  if (method == "ShadowTechnique")
    return XValue::string(std::string(kTechniques[static_cast<std::size_t>(light->shadow.technique)]));
  if (method == "SetColor") {
    auto c = to_colour(args);
    if (!c) return std::unexpected(std::move(c.error()));
    light->color = glm::vec3(*c);
  } else if (method == "SetBrightness") {
    auto n = to_described_number(arg_at(args, 0), "brightness");
    if (!n) return std::unexpected(std::move(n.error()));
    light->intensity = at_least(static_cast<float>(*n), 0.0f);
  } else if (method == "SetCastShadows") {
    light->cast_shadows = args.empty() || to_truth(args[0]);
  } else if (method == "SetSoftShadows") {
    // The flag is stored before the size is read, so a bad size still
    // leaves the flag changed.
    light->shadow.soft.enabled = args.empty() || to_truth(args[0]);
    if (args.size() > 1) {
      auto n = to_described_number(&args[1], "light size");
      if (!n) return std::unexpected(std::move(n.error()));
      light->shadow.soft.light_size = at_least(static_cast<float>(*n), 0.0f);
    }
  } else if (method == "SetShadowTechnique") {
    if (!string_first(args))
      return fail_text("SetShadowTechnique(\"Inherit\" | \"Disabled\" | \"ShadowMap\" | \"Volume\" | \"RayTraced\")");
    auto technique = zem_gamesys::parse_shadow_technique(args[0].as_string().view());
    if (!technique) return fail_text(fmt::format("unknown shadow technique \"{}\"", args[0].as_string().view()));
    light->shadow.technique = *technique;
  } else if (method == "SetShadowIntensity") {
    auto n = to_described_number(arg_at(args, 0), "intensity");
    if (!n) return std::unexpected(std::move(n.error()));
    light->shadow.intensity = std::min(at_least(static_cast<float>(*n), 0.0f), 1.0f);
  } else {
    return unknown_member(method);
  }
  return XValue::null();
}

// ---------------------------------------------------------------- Camera

namespace {

struct CameraView {
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  bool orthographic = false;
  float amount = 50.0f;  // fov_y in degrees, or the orthographic height
  float width = 1280.0f;
  float height = 720.0f;
};

CameraView camera_view(const World& world, Entity camera_entity, const zem_gamesys::Camera& camera) {
  CameraView view;
  const glm::mat4 m = world_matrix_of(world, camera_entity);
  view.position = glm::vec3(m[3]);
  glm::mat3 r(m);
  for (int i = 0; i < 3; ++i) r[i] = glm::normalize(r[i]);
  if (glm::determinant(glm::mat3(m)) < 0.0f) r[0] = -r[0];
  view.rotation = glm::normalize(glm::quat_cast(r));
  if (auto* ortho = std::get_if<zem_gamesys::Orthographic>(&camera.projection)) {
    view.orthographic = true;
    view.amount = ortho->height;
  } else {
    view.amount = std::get<zem_gamesys::Perspective>(camera.projection).fov_y;
  }
  if (auto input = world.try_resource<zem_input::Input>();
      input && input->viewport_size.x > 0.0f && input->viewport_size.y > 0.0f) {
    view.width = input->viewport_size.x;
    view.height = input->viewport_size.y;
  }
  return view;
}

glm::vec3 world_to_screen(const CameraView& view, glm::vec3 point) {
  const glm::vec3 v = glm::inverse(view.rotation) * (point - view.position);
  const float half =
      view.orthographic ? view.amount / 2.0f
                        : std::tan(view.amount * glm::pi<float>() / 180.0f / 2.0f) * std::max(std::abs(v.z), 0.000001f);
  const float aspect = view.width / std::max(view.height, 1.0f);
  const float ndc_x = v.x / (aspect * half);
  const float ndc_y = v.y / half;
  return {(ndc_x + 1.0f) * 0.5f * view.width, (1.0f - ndc_y) * 0.5f * view.height, -v.z};
}

XValue screen_to_ray(const CameraView& view, glm::vec3 screen) {
  const float ndc_x = screen.x / view.width * 2.0f - 1.0f;
  const float ndc_y = 1.0f - screen.y / view.height * 2.0f;
  const float aspect = view.width / std::max(view.height, 1.0f);
  glm::vec3 origin = view.position;
  glm::vec3 direction;
  if (view.orthographic) {
    const float half = view.amount / 2.0f;
    origin = view.position + view.rotation * glm::vec3(aspect * ndc_x * half, ndc_y * half, 0.0f);
    direction = view.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
  } else {
    const float t = std::tan(view.amount * glm::pi<float>() / 180.0f / 2.0f);
    direction = glm::normalize(view.rotation * glm::vec3(aspect * ndc_x * t, ndc_y * t, -1.0f));
  }
  return value::value_object({{"Origin", vector_value(origin)}, {"Direction", vector_value(direction)}});
}

}  // namespace

TextResult<XValue> camera_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  using zem_gamesys::Camera;
  World& world = host.world;
  if (method == "Active") return XValue::boolean(zem_gamesys::active_camera(world) == std::optional<Entity>(target));
  if (method == "MakeActive") {
    for (auto [e, camera] : world.iter_mut<Camera>()) camera.active = e == target;
    return XValue::null();
  }
  if (method == "ScreenToRay" || method == "WorldToScreen") {
    std::optional<Entity> viewer;
    if (world.has<Camera>(target))
      viewer = target;
    else
      viewer = zem_gamesys::active_camera(world);
    if (!viewer) return fail_text("there's no active camera");
    const bool to_ray = method == "ScreenToRay";
    auto v = to_described_vector(arg_at(args, 0), to_ray ? "the screen position" : "the point");
    if (!v) return std::unexpected(std::move(v.error()));
    const CameraView view = camera_view(world, *viewer, *world.get<Camera>(*viewer));
    if (to_ray) return screen_to_ray(view, *v);
    return vector_value(world_to_screen(view, *v));
  }
  auto camera = world.get_mut<Camera>(target);
  if (!camera) return fail_text("this object has no Camera");
  constexpr std::string_view kPerspective = "this camera is perspective; use FieldOfView / SetFieldOfView";
  constexpr std::string_view kOrthographic = "this camera is orthographic; use Size / SetSize";
  auto* ortho = std::get_if<zem_gamesys::Orthographic>(&camera->projection);
  auto* perspective = std::get_if<zem_gamesys::Perspective>(&camera->projection);
  if (method == "Size" || method == "SetSize") {
    if (!ortho) return fail_text(std::string(kPerspective));
    if (method == "Size") return number_value(ortho->height);
    auto n = to_described_number(arg_at(args, 0), "the size");
    if (!n) return std::unexpected(std::move(n.error()));
    ortho->height = at_least(static_cast<float>(*n), 0.01f);
    return XValue::null();
  }
  if (method == "FieldOfView" || method == "SetFieldOfView") {
    if (!perspective) return fail_text(std::string(kOrthographic));
    if (method == "FieldOfView") return number_value(perspective->fov_y);
    auto n = to_described_number(arg_at(args, 0), "the field of view");
    if (!n) return std::unexpected(std::move(n.error()));
    perspective->fov_y = std::min(at_least(static_cast<float>(*n), 1.0f), 179.0f);
    return XValue::null();
  }
  return unknown_member(method);
}

}  // namespace zem_script::host::detail
