// Input (keys, pointer, touches, actions, cursor flags), Interface
// (overrides of shown interface elements), Cinematic (requests to the
// cinematics runtime) and Debug (lines drawn into the game view, a clock).
#include <chrono>
#include <cmath>

#include "modules.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/input.hpp"

namespace zem_script::host {

std::string colour_text(glm::vec4 c) {
  auto channel = [](float v) -> unsigned {
    if (v > 1.0f) return 255;
    if (!(v > 0.0f)) return 0;  // NaN too
    return static_cast<unsigned>(v * 255.0f);
  };
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

namespace detail {

namespace value = zem_x::value;
using value::ValueKind;

namespace {

bool string_at(Args args, std::size_t i) { return i < args.size() && args[i].is(ValueKind::String); }
XValue vec2_value(glm::vec2 v) { return vector_value(glm::vec3(v, 0.0f)); }

}  // namespace

// ---------------------------------------------------------------- Input

TextResult<XValue> input_module(ScriptHost& host, std::string_view method, Args args) {
  auto input = host.world.try_resource_mut<zem_input::Input>();
  if (!input) return fail_text("input is not available");
  if (method == "Down" || method == "Pressed" || method == "Released") {
    if (!string_at(args, 0)) return fail_text(fmt::format("{}(\"Key\") expects a key name", method));
    std::string_view key = args[0].as_string().view();
    if (method == "Down") return XValue::boolean(zem_input::is_key_held(*input, key));
    if (method == "Pressed") return XValue::boolean(zem_input::is_key_just_pressed(*input, key));
    return XValue::boolean(zem_input::is_key_just_released(*input, key));
  }
  if (method == "Axis") {
    if (args.size() != 2 || !string_at(args, 0) || !string_at(args, 1))
      return fail_text("Axis(\"Negative\", \"Positive\") expects two key names");
    return XValue::number(
        static_cast<double>(zem_input::input_axis(*input, args[0].as_string().view(), args[1].as_string().view())));
  }
  if (method == "Mouse") return vec2_value(input->cursor_position);
  if (method == "MouseDelta") return vec2_value(input->cursor_delta);
  if (method == "Scroll") return XValue::number(static_cast<double>(input->wheel));
  if (method == "ScreenSize") return vec2_value(input->viewport_size);
  if (method == "MouseLocked") return XValue::boolean(input->cursor_lock_requested);
  if (method == "TouchCount") return XValue::integer(static_cast<std::int64_t>(input->touches.size()));
  if (method == "Touches") {
    std::vector<XValue> out;
    for (const auto& t : input->touches) out.push_back(vec2_value(t.position));
    return value::value_list(std::move(out));
  }
  if (method == "AnyPressed") {
    auto key = zem_input::first_just_pressed_key(*input);
    return key ? XValue::string(std::move(*key)) : XValue::null();
  }
  if (method == "Bind") {
    if (!string_at(args, 0)) return fail_text("Bind(\"Action\", \"Key\", ...)");
    std::vector<std::string> keys;
    for (const XValue& a : args.subspan(1)) {
      if (a.is(ValueKind::Index))
        for (const XValue& item : a.as_list()->items) keys.push_back(value::value_display(item));
      else
        keys.push_back(value::value_display(a));
    }
    std::vector<std::string_view> names(keys.begin(), keys.end());
    zem_input::bind_action(*input, args[0].as_string().view(), names);
    return XValue::null();
  }
  if (method == "Unbind") {
    if (!string_at(args, 0)) return fail_text("Unbind(\"Action\")");
    zem_input::unbind_action(*input, args[0].as_string().view());
    return XValue::null();
  }
  if (method == "Bound") {
    std::vector<XValue> out;
    for (auto& k : zem_input::action_keys(*input, string_at(args, 0) ? args[0].as_string().view() : ""))
      out.push_back(XValue::string(std::move(k)));
    return value::value_list(std::move(out));
  }
  if (method == "Stick" || method == "Trigger") {
    std::string name = string_at(args, 0) ? std::string(args[0].as_string().view()) : std::string("Left");
    if (method == "Trigger")
      return XValue::number(static_cast<double>(zem_input::analog_value(*input, name + "trigger")));
    return vector_value(
        glm::vec3(zem_input::analog_value(*input, name + "x"), zem_input::analog_value(*input, name + "y"), 0.0f));
  }
  if (method == "LockMouse") {
    input->cursor_lock_requested = args.empty() || to_truth(args[0]);
    return XValue::null();
  }
  if (method == "ShowMouse") {
    input->cursor_hide_requested = !(args.empty() || to_truth(args[0]));
    return XValue::null();
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Interface

TextResult<XValue> interface_table(ScriptHost& host, std::string_view method, Args args) {
  if (!string_at(args, 0)) return fail_text(fmt::format("{}(\"element-id\", ...)", method));
  auto overrides = host.world.try_resource_mut<zem_gamesys::InterfaceOverrides>();
  if (!overrides) return fail_text("interfaces are off");
  std::string id(args[0].as_string().view());
  if (method == "Show" || method == "Hide") {
    overrides->visibility.insert_or_assign(std::move(id), method == "Show");
    return XValue::null();
  }
  std::string_view attribute;
  std::string text;
  if (method == "SetText") {
    attribute = "text";
    if (args.size() > 1) text = value::value_display(args[1]);
  } else if (method == "SetColor" || method == "SetBackground") {
    attribute = method == "SetColor" ? "color" : "background";
    auto c = to_colour(args.subspan(1));
    if (!c) return zem::fail(std::move(c));
    text = colour_text(*c);
  } else {
    return unknown_member(method);
  }
  auto& pairs = overrides->attributes[id];
  std::erase_if(pairs, [&](const auto& p) { return p.first == attribute; });
  pairs.emplace_back(std::string(attribute), std::move(text));
  return XValue::null();
}

// ---------------------------------------------------------------- Cinematic

TextResult<XValue> cinematic_table(ScriptHost& host, std::string_view method, Args args) {
  auto control = host.world.try_resource_mut<zem_gamesys::CinematicControl>();
  if (!control) return fail_text("cinematics are off");
  if (method == "Play") {
    if (!control->enabled) return fail_text("install the Cinematics Circuit (Project \u2192 Circuit Manager)");
    if (!string_at(args, 0)) return fail_text("Play(\"CinematicName\")");
    std::string name(args[0].as_string().view());
    control->commands.emplace_back(zem_gamesys::PlayCinematic{name});
    control->current = std::move(name);
    return XValue::null();
  }
  if (method == "Stop") {
    control->commands.emplace_back(zem_gamesys::StopCinematic{});
    return XValue::null();
  }
  if (method == "Skip") {
    control->commands.emplace_back(zem_gamesys::SkipCinematic{});
    return XValue::null();
  }
  if (method == "Playing") return XValue::boolean(control->current.has_value());
  if (method == "Current") return control->current ? XValue::string(*control->current) : XValue::null();
  if (method == "Shot") return XValue::integer(static_cast<std::int64_t>(control->shot));
  if (method == "Time") return XValue::number(static_cast<double>(control->time));
  if (method == "Available") return XValue::boolean(control->enabled);
  return unknown_member(method);
}

// ---------------------------------------------------------------- Debug

namespace {

double clock_seconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TextResult<XValue> debug_table(ScriptHost& host, std::string_view method, Args args) {
  if (method == "Clock") return XValue::number(clock_seconds());
  if (method != "Ray" && method != "Line" && method != "Sphere") return unknown_member(method);
  const bool ray = method == "Ray", sphere = method == "Sphere";
  auto first = to_described_vector(arg_at(args, 0), ray ? "the origin" : sphere ? "the center" : "from");
  if (!first) return zem::fail(std::move(first));
  glm::vec3 second(0.0f);
  float radius = 0.0f;
  if (sphere) {
    auto r = to_described_number(arg_at(args, 1), "the radius");
    if (!r) return zem::fail(std::move(r));
    radius = static_cast<float>(*r);
  } else {
    auto v = to_described_vector(arg_at(args, 1), ray ? "the direction" : "to");
    if (!v) return zem::fail(std::move(v));
    second = *v;
  }
  glm::vec4 colour = kDebugLineColour;
  if (args.size() > 2 && args[2].is(ValueKind::Vector)) {
    auto c = args[2].as_vector();
    colour = glm::vec4(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), 1.0f);
  }
  // A NaN expiry would never pass, so such lines would stay for good.
  double duration = 0.0;
  if (args.size() > 3 && args[3].is_number()) duration = args[3].to_float();
  if (!std::isfinite(duration) || duration < 0.0) duration = 0.0;

  std::vector<zem_gamesys::DebugLine> lines;
  if (sphere) {
    const glm::vec3 c = *first;
    auto circle = [&](auto point) {
      for (int k = 0; k < 24; ++k) {
        const float a = static_cast<float>(k) / 24.0f * 2.0f * glm::pi<float>();
        const float b = static_cast<float>(k + 1) / 24.0f * 2.0f * glm::pi<float>();
        lines.push_back({c + radius * point(a), c + radius * point(b), colour, 0.0});
      }
    };
    circle([](float t) { return glm::vec3(std::cos(t), std::sin(t), 0.0f); });
    circle([](float t) { return glm::vec3(0.0f, std::cos(t), std::sin(t)); });
    circle([](float t) { return glm::vec3(std::sin(t), 0.0f, std::cos(t)); });
  } else {
    lines.push_back({*first, ray ? *first + second : second, colour, 0.0});
  }
  auto draw = host.world.try_resource_mut<zem_gamesys::DebugDraw>();
  if (!draw) return fail_text("debug drawing is off");
  const double expiry = host.world.resource<zem_core::Time>()->elapsed + duration;
  for (auto& l : lines) l.expiry = expiry;
  // A script drawing long-lived lines every frame would grow the list
  // without end: past the cap the oldest lines make room.
  const std::size_t total = draw->lines.size() + lines.size();
  if (total > kMaxDebugLines)
    draw->lines.erase(draw->lines.begin(), draw->lines.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                     total - kMaxDebugLines, draw->lines.size())));
  draw->lines.insert(draw->lines.end(), lines.begin(), lines.end());
  return XValue::null();
}

}  // namespace detail
}  // namespace zem_script::host
