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

// A member that only reads the object's C: Read(component), or `*missing`.
template <class C, const std::string_view* Missing, auto Read>
TextResult<XValue> read_of(ScriptHost& host, Entity target, Args) {
  auto c = host.world.get<C>(target);
  if (!c) return fail_text(std::string(*Missing));
  return Read(*c);
}

// SetColor of a component whose `color` takes every form to_colour reads.
template <class C, const std::string_view* Missing>
TextResult<XValue> set_colour_of(ScriptHost& host, Entity target, Args args) {
  auto c = host.world.get_mut<C>(target);
  if (!c) return fail_text(std::string(*Missing));
  auto colour = to_colour(args);
  if (!colour) return zem::fail(std::move(colour));
  c->color = *colour;
  return XValue::null();
}

}  // namespace

// ---------------------------------------------------------------- Audio

namespace {

constexpr std::string_view kNoSource = "this object has no Audio Source";

TextResult<XValue> audio_play_sound(ScriptHost& host, Entity target, Args args) {
  World& world = host.world;
  audio::PlayFile play;
  play.path = first_text(args);
  if (args.size() > 1) {
    auto v = to_number(args[1], "volume");
    if (!v) return zem::fail(std::move(v));
    play.volume = *v;
  }
  if (args.size() > 2) {
    auto p = to_number(args[2], "pitch");
    if (!p) return zem::fail(std::move(p));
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

TextResult<XValue> audio_play(ScriptHost& host, Entity target, Args) {
  // The component is only looked at: the queue is reached after it is let go.
  if (!host.world.has<audio::AudioSource>(target)) return fail_text(std::string(kNoSource));
  return send_sound(host.world, audio::PlaySource{target});
}

// SetVolume and SetPitch: a number, kept at least `low`.
template <bool Volume>
TextResult<XValue> audio_set_level(ScriptHost& host, Entity target, Args args) {
  return on_component<audio::AudioSource>(host, target, kNoSource,
                                          [&](audio::AudioSource& source) -> TextResult<XValue> {
                                            auto n = to_number(args[0], Volume ? "volume" : "pitch");
                                            if (!n) return zem::fail(std::move(n));
                                            if (Volume)
                                              source.volume = at_least(*n, 0.0f);
                                            else
                                              source.pitch = at_least(*n, 0.01f);
                                            return XValue::null();
                                          });
}

constexpr LackFn kNeedsSource = lacks_component<audio::AudioSource, &kNoSource>;

constexpr MemberEntry kAudioMembers[] = {
    {"Stop", [](ScriptHost& h, Entity t, Args) { return send_sound(h.world, audio::StopSource{t}); }},
    {"StopAll", [](ScriptHost& h, Entity, Args) { return send_sound(h.world, audio::StopAll{}); }},
    {"Playing",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       auto voices = h.world.try_resource<audio::ObjectVoices>();
       return XValue::boolean(voices && voices->entities.contains(t));
     }},
    {"PlaySound", audio_play_sound, kTextFirst, "PlaySound(\"sounds/file.wav\", volume, pitch)"},
    {"Play", audio_play},
    {"Clip",
     read_of<audio::AudioSource, &kNoSource, [](const audio::AudioSource& a) { return XValue::string(a.clip); }>},
    {"Volume",
     read_of<audio::AudioSource, &kNoSource, [](const audio::AudioSource& a) { return number_value(a.volume); }>},
    {"Pitch",
     read_of<audio::AudioSource, &kNoSource, [](const audio::AudioSource& a) { return number_value(a.pitch); }>},
    {"SetClip",
     [](ScriptHost& h, Entity t, Args args) {
       return on_component<audio::AudioSource>(h, t, kNoSource, [&](audio::AudioSource& s) -> TextResult<XValue> {
         s.clip = first_text(args);
         return XValue::null();
       });
     },
     kTextFirst, "SetClip(\"sounds/file.wav\")", kNeedsSource},
    {"SetLoop",
     [](ScriptHost& h, Entity t, Args args) {
       return on_component<audio::AudioSource>(h, t, kNoSource, [&](audio::AudioSource& s) -> TextResult<XValue> {
         s.looping = !args.empty() && args[0].is(ValueKind::Bool) && args[0].as_bool();
         return XValue::null();
       });
     }},
    {"SetVolume", audio_set_level<true>, kOneOrMore, "SetVolume(volume)", kNeedsSource},
    {"SetPitch", audio_set_level<false>, kOneOrMore, "SetPitch(pitch)", kNeedsSource},
};

// ---------------------------------------------------------------- Path

constexpr std::string_view kNoPath = "entity has no sketched path";
using zem_gamesys::physics::PathFollow;

template <bool Playing>
TextResult<XValue> path_set_playing(ScriptHost& h, Entity t, Args) {
  return on_component<PathFollow>(h, t, kNoPath, [](PathFollow& p) -> TextResult<XValue> {
    p.playing = Playing;
    return XValue::null();
  });
}

constexpr MemberEntry kPathMembers[] = {
    {"Play", path_set_playing<true>},
    {"Stop", path_set_playing<false>},
    {"Pause", path_set_playing<false>},
    {"Playing", read_of<PathFollow, &kNoPath, [](const PathFollow& p) { return XValue::boolean(p.playing); }>},
    {"Speed", read_of<PathFollow, &kNoPath, [](const PathFollow& p) { return number_value(p.speed); }>},
    {"Points",
     [](ScriptHost& h, Entity t, Args) {
       return on_component<PathFollow>(h, t, kNoPath, [](PathFollow& p) -> TextResult<XValue> {
         return XValue::integer(static_cast<std::int64_t>(p.points.size()));
       });
     }},
    {"SetSpeed",
     [](ScriptHost& h, Entity t, Args args) {
       return on_component<PathFollow>(h, t, kNoPath, [&](PathFollow& p) -> TextResult<XValue> {
         auto n = to_number(args[0], "speed");
         if (!n) return zem::fail(std::move(n));
         p.speed = *n;
         return XValue::null();
       });
     },
     kOneOrMore, "SetSpeed(speed)", lacks_component<PathFollow, &kNoPath>},
};

// ---------------------------------------------------------------- Sprite

constexpr std::string_view kNoSprite = "entity has no sprite";
using zem_gamesys::Sprite;

// SetFlipX, SetFlipY and SetVisible: the truth of the first argument.
template <bool Sprite::*Flag>
TextResult<XValue> sprite_set_flag(ScriptHost& h, Entity t, Args args) {
  return on_component<Sprite>(h, t, kNoSprite, [&](Sprite& s) -> TextResult<XValue> {
    s.*Flag = !args.empty() && value::truthy(args[0]);
    return XValue::null();
  });
}

constexpr MemberEntry kSpriteMembers[] = {
    {"Color", read_of<Sprite, &kNoSprite, [](const Sprite& s) { return colour_list(s.color); }>},
    {"SetColor", set_colour_of<Sprite, &kNoSprite>},
    {"SetSize",
     [](ScriptHost& h, Entity t, Args args) {
       return on_component<Sprite>(h, t, kNoSprite, [&](Sprite& s) -> TextResult<XValue> {
         auto v = to_vector(args);
         if (!v) return zem::fail(std::move(v));
         s.size = glm::vec2(v->x, v->y);
         return XValue::null();
       });
     }},
    {"SetFlipX", sprite_set_flag<&Sprite::flip_x>},
    {"SetFlipY", sprite_set_flag<&Sprite::flip_y>},
    {"SetVisible", sprite_set_flag<&Sprite::visible>},
};

// ---------------------------------------------------------------- Model

// The animation members and the reads name the missing Model one way, the
// colour and visibility setters another, as scripts have always seen.
constexpr std::string_view kNoModel = "this object has no Model";
constexpr std::string_view kNoModelToSet = "entity has no model";
using zem_gamesys::Model;

template <class F>
TextResult<XValue> on_model(ScriptHost& h, Entity t, F&& body) {
  return on_component<Model>(h, t, kNoModel, std::forward<F>(body));
}

constexpr MemberEntry kModelMembers[] = {
    {"Play",
     [](ScriptHost& h, Entity t, Args args) {
       return on_model(h, t, [&](Model& m) -> TextResult<XValue> {
         m.animation = string_first(args) ? first_text(args) : std::string();
         m.animation_enabled = true;
         m.clock = 0.0;
         return XValue::null();
       });
     }},
    {"Pause",
     [](ScriptHost& h, Entity t, Args) {
       return on_model(h, t, [](Model& m) -> TextResult<XValue> {
         if (!m.clock) m.clock = 0.0;
         m.animation_enabled = false;
         return XValue::null();
       });
     }},
    {"Resume",
     [](ScriptHost& h, Entity t, Args) {
       return on_model(h, t, [](Model& m) -> TextResult<XValue> {
         m.animation_enabled = true;
         return XValue::null();
       });
     }},
    {"Playing", read_of<Model, &kNoModel, [](const Model& m) { return XValue::boolean(m.animation_enabled); }>},
    {"Animation", read_of<Model, &kNoModel, [](const Model& m) { return XValue::string(m.animation); }>},
    {"AnimationTime", read_of<Model, &kNoModel, [](const Model& m) { return XValue::number(m.clock.value_or(0.0)); }>},
    {"SetAnimationTime",
     [](ScriptHost& h, Entity t, Args args) {
       return on_model(h, t, [&](Model& m) -> TextResult<XValue> {
         auto time = to_described_number(arg_at(args, 0), "the time");
         if (!time) return zem::fail(std::move(time));
         m.clock = *time > 0.0 ? *time : 0.0;
         return XValue::null();
       });
     }},
    {"AnimationSpeed", read_of<Model, &kNoModel, [](const Model& m) { return number_value(m.animation_speed); }>},
    {"SetAnimationSpeed",
     [](ScriptHost& h, Entity t, Args args) {
       return on_model(h, t, [&](Model& m) -> TextResult<XValue> {
         if (!m.clock) m.clock = 0.0;
         auto speed = to_described_number(arg_at(args, 0), "the speed");
         if (!speed) return zem::fail(std::move(speed));
         m.animation_speed = at_least(static_cast<float>(*speed), 0.0f);
         return XValue::null();
       });
     }},
    {"Loop", read_of<Model, &kNoModel, [](const Model& m) { return XValue::boolean(m.animation_loop); }>},
    {"SetLoop",
     [](ScriptHost& h, Entity t, Args args) {
       return on_model(h, t, [&](Model& m) -> TextResult<XValue> {
         m.animation_loop = !args.empty() && value::truthy(args[0]);
         return XValue::null();
       });
     }},
    {"Visible", read_of<Model, &kNoModel, [](const Model& m) { return XValue::boolean(m.visible); }>},
    {"Color", read_of<Model, &kNoModel, [](const Model& m) { return colour_list(m.color); }>},
    {"SetColor", set_colour_of<Model, &kNoModelToSet>},
    {"SetVisible",
     [](ScriptHost& h, Entity t, Args args) {
       return on_component<Model>(h, t, kNoModelToSet, [&](Model& m) -> TextResult<XValue> {
         m.visible = !args.empty() && value::truthy(args[0]);
         return XValue::null();
       });
     }},
};

// ---------------------------------------------------------------- Light

constexpr std::string_view kNoLight = "this object has no Light";
using zem_gamesys::Light;
constexpr std::string_view kTechniques[] = {"Inherit", "Disabled", "ShadowMap", "Volume", "RayTraced"};

template <class F>
TextResult<XValue> on_light(ScriptHost& h, Entity t, F&& body) {
  return on_component<Light>(h, t, kNoLight, std::forward<F>(body));
}

constexpr MemberEntry kLightMembers[] = {
    {"Color", read_of<Light, &kNoLight, [](const Light& l) { return vector_value(l.color); }>},
    {"Brightness", read_of<Light, &kNoLight, [](const Light& l) { return number_value(l.intensity); }>},
    {"CastShadows", read_of<Light, &kNoLight, [](const Light& l) { return XValue::boolean(l.cast_shadows); }>},
    {"SoftShadows", read_of<Light, &kNoLight, [](const Light& l) { return XValue::boolean(l.shadow.soft.enabled); }>},
    {"ShadowIntensity", read_of<Light, &kNoLight, [](const Light& l) { return number_value(l.shadow.intensity); }>},
    {"ShadowTechnique",
     [](ScriptHost& h, Entity t, Args) {
       return on_light(h, t, [](Light& l) -> TextResult<XValue> {
         return XValue::string(std::string(kTechniques[static_cast<std::size_t>(l.shadow.technique)]));
       });
     }},
    {"SetColor",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         auto c = to_colour(args);
         if (!c) return zem::fail(std::move(c));
         l.color = glm::vec3(*c);
         return XValue::null();
       });
     }},
    {"SetBrightness",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         auto n = to_described_number(arg_at(args, 0), "brightness");
         if (!n) return zem::fail(std::move(n));
         l.intensity = at_least(static_cast<float>(*n), 0.0f);
         return XValue::null();
       });
     }},
    {"SetCastShadows",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         l.cast_shadows = args.empty() || value::truthy(args[0]);
         return XValue::null();
       });
     }},
    {"SetSoftShadows",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         // The flag is stored before the size is read, so a bad size still
         // leaves the flag changed.
         l.shadow.soft.enabled = args.empty() || value::truthy(args[0]);
         if (args.size() > 1) {
           auto n = to_described_number(&args[1], "light size");
           if (!n) return zem::fail(std::move(n));
           l.shadow.soft.light_size = at_least(static_cast<float>(*n), 0.0f);
         }
         return XValue::null();
       });
     }},
    {"SetShadowTechnique",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         auto technique = zem_gamesys::parse_shadow_technique(args[0].as_string().view());
         if (!technique) return fail_text(fmt::format("unknown shadow technique \"{}\"", args[0].as_string().view()));
         l.shadow.technique = *technique;
         return XValue::null();
       });
     },
     kTextFirst, "SetShadowTechnique(\"Inherit\" | \"Disabled\" | \"ShadowMap\" | \"Volume\" | \"RayTraced\")",
     lacks_component<Light, &kNoLight>},
    {"SetShadowIntensity",
     [](ScriptHost& h, Entity t, Args args) {
       return on_light(h, t, [&](Light& l) -> TextResult<XValue> {
         auto n = to_described_number(arg_at(args, 0), "intensity");
         if (!n) return zem::fail(std::move(n));
         l.shadow.intensity = std::min(at_least(static_cast<float>(*n), 0.0f), 1.0f);
         return XValue::null();
       });
     }},
};

}  // namespace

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

namespace {

using zem_gamesys::Camera;
constexpr std::string_view kNoCamera = "this object has no Camera";
constexpr std::string_view kPerspective = "this camera is perspective; use FieldOfView / SetFieldOfView";
constexpr std::string_view kOrthographic = "this camera is orthographic; use Size / SetSize";

// ScreenToRay and WorldToScreen: through the object's camera, else the
// active one.
template <bool ToRay>
TextResult<XValue> camera_convert(ScriptHost& host, Entity target, Args args) {
  World& world = host.world;
  std::optional<Entity> viewer;
  if (world.has<Camera>(target))
    viewer = target;
  else
    viewer = zem_gamesys::active_camera(world);
  if (!viewer) return fail_text("there's no active camera");
  auto v = to_described_vector(arg_at(args, 0), ToRay ? "the screen position" : "the point");
  if (!v) return zem::fail(std::move(v));
  const CameraView view = camera_view(world, *viewer, *world.get<Camera>(*viewer));
  if (ToRay) return screen_to_ray(view, *v);
  return vector_value(world_to_screen(view, *v));
}

// A member of one projection kind: body(projection), or the text naming the
// other kind's members.
template <class Projection, class F>
TextResult<XValue> on_projection(ScriptHost& h, Entity t, std::string_view other_kind, F&& body) {
  return on_component<Camera>(h, t, kNoCamera, [&](Camera& c) -> TextResult<XValue> {
    auto* p = std::get_if<Projection>(&c.projection);
    if (!p) return fail_text(std::string(other_kind));
    return body(*p);
  });
}

constexpr MemberEntry kCameraMembers[] = {
    {"Active",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       return XValue::boolean(zem_gamesys::active_camera(h.world) == std::optional<Entity>(t));
     }},
    {"MakeActive",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       for (auto [e, camera] : h.world.iter_mut<Camera>()) camera.active = e == t;
       return XValue::null();
     }},
    {"ScreenToRay", camera_convert<true>},
    {"WorldToScreen", camera_convert<false>},
    {"Size",
     [](ScriptHost& h, Entity t, Args) {
       return on_projection<zem_gamesys::Orthographic>(
           h, t, kPerspective,
           [](zem_gamesys::Orthographic& o) -> TextResult<XValue> { return number_value(o.height); });
     }},
    {"SetSize",
     [](ScriptHost& h, Entity t, Args args) {
       return on_projection<zem_gamesys::Orthographic>(h, t, kPerspective,
                                                       [&](zem_gamesys::Orthographic& o) -> TextResult<XValue> {
                                                         auto n = to_described_number(arg_at(args, 0), "the size");
                                                         if (!n) return zem::fail(std::move(n));
                                                         o.height = at_least(static_cast<float>(*n), 0.01f);
                                                         return XValue::null();
                                                       });
     }},
    {"FieldOfView",
     [](ScriptHost& h, Entity t, Args) {
       return on_projection<zem_gamesys::Perspective>(
           h, t, kOrthographic,
           [](zem_gamesys::Perspective& p) -> TextResult<XValue> { return number_value(p.fov_y); });
     }},
    {"SetFieldOfView",
     [](ScriptHost& h, Entity t, Args args) {
       return on_projection<zem_gamesys::Perspective>(
           h, t, kOrthographic, [&](zem_gamesys::Perspective& p) -> TextResult<XValue> {
             auto n = to_described_number(arg_at(args, 0), "the field of view");
             if (!n) return zem::fail(std::move(n));
             p.fov_y = std::min(at_least(static_cast<float>(*n), 1.0f), 179.0f);
             return XValue::null();
           });
     }},
};

constexpr ModuleTable kComponentTables[] = {
    {.name = "Audio", .members = kAudioMembers, .lacking = kNeedsSource},
    {.name = "Path", .members = kPathMembers, .lacking = lacks_component<PathFollow, &kNoPath>},
    {.name = "Sprite", .members = kSpriteMembers, .lacking = lacks_component<Sprite, &kNoSprite>},
    {.name = "Model", .members = kModelMembers, .lacking = lacks_component<Model, &kNoModelToSet>},
    {.name = "Light", .members = kLightMembers, .lacking = lacks_component<Light, &kNoLight>},
    {.name = "Camera", .members = kCameraMembers, .lacking = lacks_component<Camera, &kNoCamera>},
};

}  // namespace

std::span<const ModuleTable> component_tables() { return kComponentTables; }

}  // namespace zem_script::host::detail
