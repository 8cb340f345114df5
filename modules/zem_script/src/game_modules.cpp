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
    // Here v is above 0 and at most 1, so the result is within 0 to 255 and fits two hex digits.
    // Converting a negative or larger value unchecked could be undefined or break the format.
    return static_cast<unsigned>(v * 255.0f);
  };
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

namespace detail {

namespace value = zem_x::value;
using value::ValueKind;

namespace {

// Tests the count first, so it can be asked about an argument that wasn't given.
bool string_at(Args args, std::size_t i) { return i < args.size() && args[i].is(ValueKind::String); }
// Scripts get screen positions and sizes as ordinary vectors with z at 0.
XValue vec2_value(glm::vec2 v) { return vector_value(glm::vec3(v, 0.0f)); }

// ---------------------------------------------------------------- Input

// Every Input member works on the Input resource, which the guard found.
zem_ecs::Mut<zem_input::Input> input_of(ScriptHost& host) { return host.world.resource_mut<zem_input::Input>(); }

// A member that only reads the input state.
template <auto Read>
TextResult<XValue> read_input(ScriptHost& host, Entity, Args) {
  return Read(*input_of(host));
}

// Down, Pressed and Released: the state of the key named first.
template <bool (*State)(const zem_input::Input&, std::string_view)>
TextResult<XValue> key_state(ScriptHost& host, Entity, Args args) {
  // args[0] is read as text without a test; the kTextFirst in the entries that use this stands for
  // that condition.
  return XValue::boolean(State(*input_of(host), args[0].as_string().view()));
}

// Takes keys singly or in lists, in any mix: ("Jump", "Space", ["W", "Up"]) binds Space, W and Up
// in that order. Values that aren't text are bound by their display text.
TextResult<XValue> input_bind(ScriptHost& host, Entity, Args args) {
  std::vector<std::string> keys;
  for (const XValue& a : args.subspan(1)) {
    if (a.is(ValueKind::Index))
      for (const XValue& item : a.as_list()->items) keys.push_back(value::value_display(item));
    else
      keys.push_back(value::value_display(a));
  }
  // The views point into the strings of keys, so they are made only once keys is complete. A later
  // push_back could move the strings and leave the views dangling.
  std::vector<std::string_view> names(keys.begin(), keys.end());
  zem_input::bind_action(*input_of(host), args[0].as_string().view(), names);
  return XValue::null();
}

// Stick and Trigger: the analog values of the named side ("Left" unless
// named).
template <bool Trigger>
TextResult<XValue> analog(ScriptHost& host, Entity, Args args) {
  // A missing side, or one that isn't text, means "Left". The axis is appended directly, so the
  // names asked for are "Leftx", "Lefty" or "Lefttrigger".
  std::string name = string_at(args, 0) ? std::string(args[0].as_string().view()) : std::string("Left");
  auto input = input_of(host);
  if (Trigger) return XValue::number(static_cast<double>(zem_input::analog_value(*input, name + "trigger")));
  return vector_value(
      glm::vec3(zem_input::analog_value(*input, name + "x"), zem_input::analog_value(*input, name + "y"), 0.0f));
}

using zem_input::Input;

constexpr MemberEntry kInputMembers[] = {
    {"Down", key_state<zem_input::is_key_held>, kTextFirst, "Down(\"Key\") expects a key name"},
    {"Pressed", key_state<zem_input::is_key_just_pressed>, kTextFirst, "Pressed(\"Key\") expects a key name"},
    {"Released", key_state<zem_input::is_key_just_released>, kTextFirst, "Released(\"Key\") expects a key name"},
    {"Axis",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       return XValue::number(static_cast<double>(
           zem_input::input_axis(*input_of(host), args[0].as_string().view(), args[1].as_string().view())));
     },
     Takes{2, 2, 2}, "Axis(\"Negative\", \"Positive\") expects two key names"},
    {"Mouse", read_input<[](const Input& in) { return vec2_value(in.cursor_position); }>},
    {"MouseDelta", read_input<[](const Input& in) { return vec2_value(in.cursor_delta); }>},
    {"Scroll", read_input<[](const Input& in) { return XValue::number(static_cast<double>(in.wheel)); }>},
    {"ScreenSize", read_input<[](const Input& in) { return vec2_value(in.viewport_size); }>},
    {"MouseLocked", read_input<[](const Input& in) { return XValue::boolean(in.cursor_lock_requested); }>},
    {"TouchCount",
     read_input<[](const Input& in) { return XValue::integer(static_cast<std::int64_t>(in.touches.size())); }>},
    {"Touches", read_input<[](const Input& in) {
       std::vector<XValue> out;
       for (const auto& t : in.touches) out.push_back(vec2_value(t.position));
       return value::value_list(std::move(out));
     }>},
    {"AnyPressed", read_input<[](const Input& in) {
       // Null when no key has just been pressed, so a script can test the result directly.
       auto key = zem_input::first_just_pressed_key(in);
       return key ? XValue::string(std::move(*key)) : XValue::null();
     }>},
    {"Bind", input_bind, kTextFirst, "Bind(\"Action\", \"Key\", ...)"},
    {"Unbind",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       zem_input::unbind_action(*input_of(host), args[0].as_string().view());
       return XValue::null();
     },
     kTextFirst, "Unbind(\"Action\")"},
    {"Bound",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       std::vector<XValue> out;
       for (auto& k : zem_input::action_keys(*input_of(host), string_at(args, 0) ? args[0].as_string().view() : ""))
         out.push_back(XValue::string(std::move(k)));
       return value::value_list(std::move(out));
     }},
    {"Stick", analog<false>},
    {"Trigger", analog<true>},
    {"LockMouse",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       // Without an argument this locks the cursor. It only sets the request, which MouseLocked
       // reads back.
       input_of(host)->cursor_lock_requested = args.empty() || value::truthy(args[0]);
       return XValue::null();
     }},
    {"ShowMouse",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       // The stored flag means hide, so the argument is inverted: ShowMouse() clears it and
       // ShowMouse(FALSE) sets it.
       input_of(host)->cursor_hide_requested = !(args.empty() || value::truthy(args[0]));
       return XValue::null();
     }},
};

// Has to pass before any Input member runs, as input_of takes the resource without testing for it.
TextResult<void> input_available(ScriptHost& host, Entity, std::string_view, Args) {
  if (!host.world.try_resource<Input>()) return fail_text("input is not available");
  return {};
}

// ---------------------------------------------------------------- Interface

// Every Interface member names an element first and works on the
// overrides, which the guard checked for both.
TextResult<void> interface_ready(ScriptHost& host, Entity, std::string_view method, Args args) {
  // The element is tested first, so a wrong call gets its usage text even while interfaces are
  // off. Members can then read args[0] as text unchecked.
  if (!string_at(args, 0)) return fail_text(fmt::format("{}(\"element-id\", ...)", method));
  if (!host.world.try_resource<zem_gamesys::InterfaceOverrides>()) return fail_text("interfaces are off");
  return {};
}

template <bool Shown>
TextResult<XValue> show_element(ScriptHost& host, Entity, Args args) {
  // Show and Hide write the same entry, so the last call for an element wins.
  host.world.resource_mut<zem_gamesys::InterfaceOverrides>()->visibility.insert_or_assign(
      std::string(args[0].as_string().view()), Shown);
  return XValue::null();
}

// The element's attribute is replaced by the text.
TextResult<XValue> set_attribute(ScriptHost& host, Args args, std::string_view attribute, std::string text) {
  auto overrides = host.world.resource_mut<zem_gamesys::InterfaceOverrides>();
  // The element's list is created by its first override; whether such an element exists isn't
  // checked here.
  auto& pairs = overrides->attributes[std::string(args[0].as_string().view())];
  // Removing the old pair before appending leaves one pair for each attribute. Setting "color"
  // twice keeps just the second colour, and a "text" pair beside it stays.
  std::erase_if(pairs, [&](const auto& p) { return p.first == attribute; });
  pairs.emplace_back(std::string(attribute), std::move(text));
  return XValue::null();
}

// SetColor and SetBackground: the colour after the element, as its text.
template <const std::string_view* Attribute>
TextResult<XValue> set_colour_attribute(ScriptHost& host, Entity, Args args) {
  // Converted before anything is written, so a bad colour leaves the overrides as they were.
  auto c = to_colour(args.subspan(1));
  if (!c) return zem::fail(std::move(c));
  return set_attribute(host, args, *Attribute, colour_text(*c));
}

// Named constants, as set_colour_attribute needs their address as a template argument.
constexpr std::string_view kColour = "color";
constexpr std::string_view kBackground = "background";

constexpr MemberEntry kInterfaceMembers[] = {
    {"Show", show_element<true>},
    {"Hide", show_element<false>},
    {"SetText",
     [](ScriptHost& host, Entity, Args args) {
       // Without a second argument the text becomes empty. Any kind of value is accepted and shown
       // by its display text.
       return set_attribute(host, args, "text", args.size() > 1 ? value::value_display(args[1]) : std::string());
     }},
    {"SetColor", set_colour_attribute<&kColour>},
    {"SetBackground", set_colour_attribute<&kBackground>},
};

// ---------------------------------------------------------------- Cinematic

using zem_gamesys::CinematicControl;

// Every Cinematic member works on the control, which the guard found.
zem_ecs::Mut<CinematicControl> control_of(ScriptHost& host) { return host.world.resource_mut<CinematicControl>(); }

// Tells only that the control exists. Whether cinematics are enabled is a separate flag, so Stop,
// Skip and the reading members work without it.
TextResult<void> cinematics_on(ScriptHost& host, Entity, std::string_view, Args) {
  if (!host.world.try_resource<CinematicControl>()) return fail_text("cinematics are off");
  return {};
}

// An empty text means that nothing is lacking; otherwise it says what to install. Only Play
// carries this condition. Available gives scripts the same flag, so they can ask before playing.
std::string_view cinematics_installed(const World& world, Entity) {
  return world.resource<CinematicControl>()->enabled
             ? std::string_view()
             : "install the Cinematics Circuit (Project \u2192 Circuit Manager)";
}

TextResult<XValue> cinematic_play(ScriptHost& host, Entity, Args args) {
  std::string name(args[0].as_string().view());
  auto control = control_of(host);
  // The command takes a copy of the name, because the original is moved into current on the next
  // line.
  control->commands.emplace_back(zem_gamesys::PlayCinematic{name});
  // Set at once and not left to the runtime, so Playing and Current already answer for the new
  // cinematic right after Play.
  control->current = std::move(name);
  return XValue::null();
}

// Stop and Skip: a request to the runtime.
template <class Command>
TextResult<XValue> send_cinematic(ScriptHost& host, Entity, Args) {
  // Only queues the request. Unlike Play it leaves current alone, so Playing can still be TRUE
  // right after Stop.
  control_of(host)->commands.emplace_back(Command{});
  return XValue::null();
}

template <auto Read>
TextResult<XValue> read_cinematic(ScriptHost& host, Entity, Args) {
  return Read(*control_of(host));
}

constexpr MemberEntry kCinematicMembers[] = {
    {"Play", cinematic_play, kTextFirst, "Play(\"CinematicName\")", cinematics_installed},
    {"Stop", send_cinematic<zem_gamesys::StopCinematic>},
    {"Skip", send_cinematic<zem_gamesys::SkipCinematic>},
    {"Playing", read_cinematic<[](const CinematicControl& c) { return XValue::boolean(c.current.has_value()); }>},
    {"Current",
     read_cinematic<[](const CinematicControl& c) { return c.current ? XValue::string(*c.current) : XValue::null(); }>},
    {"Shot",
     read_cinematic<[](const CinematicControl& c) { return XValue::integer(static_cast<std::int64_t>(c.shot)); }>},
    {"Time", read_cinematic<[](const CinematicControl& c) { return XValue::number(static_cast<double>(c.time)); }>},
    {"Available", read_cinematic<[](const CinematicControl& c) { return XValue::boolean(c.enabled); }>},
};

// ---------------------------------------------------------------- Debug

double clock_seconds() {
  // The clock starts at the first call, which returns nearly 0, and is shared by all scripts. A
  // steady clock never runs backwards, so differences between two readings are not upset by
  // changes to the system time.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class Drawn { Ray, Line, Sphere };

template <Drawn Shape>
TextResult<XValue> debug_draw(ScriptHost& host, Entity, Args args) {
  // Ray, Line and Sphere share this body and differ in what the second argument means: a
  // direction, an end point or a radius.
  constexpr bool ray = Shape == Drawn::Ray, sphere = Shape == Drawn::Sphere;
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
  // x, y and z are taken as red, green and blue, with full alpha. Any other kind of value keeps
  // the default colour without an error.
  if (args.size() > 2 && args[2].is(ValueKind::Vector)) {
    auto c = args[2].as_vector();
    colour = glm::vec4(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), 1.0f);
  }
  // A NaN expiry would never pass, so such lines would stay for good.
  double duration = 0.0;
  if (args.size() > 3 && args[3].is_number()) duration = args[3].to_float();
  // Infinity is caught here as well. A duration of 0 makes the lines expire at the current elapsed
  // time.
  if (!std::isfinite(duration) || duration < 0.0) duration = 0.0;

  // The lines are built before the drawing resource is looked up, so wrong arguments are reported
  // even when debug drawing is off.
  std::vector<zem_gamesys::DebugLine> lines;
  if (sphere) {
    const glm::vec3 c = *first;
    auto circle = [&](auto point) {
      // Each circle is 24 segments of 15 degrees. Segment 0 runs from 0 to 15 degrees and segment
      // 23 ends at 360, which closes the circle.
      for (int k = 0; k < 24; ++k) {
        const float a = static_cast<float>(k) / 24.0f * 2.0f * glm::pi<float>();
        const float b = static_cast<float>(k + 1) / 24.0f * 2.0f * glm::pi<float>();
        lines.push_back({c + radius * point(a), c + radius * point(b), colour, 0.0});
      }
    };
    // One circle in each of the xy, yz and xz planes, so a sphere costs 72 lines.
    circle([](float t) { return glm::vec3(std::cos(t), std::sin(t), 0.0f); });
    circle([](float t) { return glm::vec3(0.0f, std::cos(t), std::sin(t)); });
    circle([](float t) { return glm::vec3(std::sin(t), 0.0f, std::cos(t)); });
  } else {
    // The direction is added at its full length, not normalised: from (1, 0, 0) with direction (0,
    // 2, 0) the ray ends at (1, 2, 0).
    lines.push_back({*first, ray ? *first + second : second, colour, 0.0});
  }
  auto draw = host.world.try_resource_mut<zem_gamesys::DebugDraw>();
  if (!draw) return fail_text("debug drawing is off");
  const double expiry = host.world.resource<zem_core::Time>()->elapsed + duration;
  // Replaces the 0.0 that the lines were built with.
  for (auto& l : lines) l.expiry = expiry;
  // A script drawing long-lived lines every frame would grow the list
  // without end: past the cap the oldest lines make room.
  const std::size_t total = draw->lines.size() + lines.size();
  // With the list at the cap, a sphere's 72 lines push out the 72 oldest. The min keeps the erase
  // within the list should the new lines alone exceed the cap.
  if (total > kMaxDebugLines)
    draw->lines.erase(draw->lines.begin(), draw->lines.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                     total - kMaxDebugLines, draw->lines.size())));
  draw->lines.insert(draw->lines.end(), lines.begin(), lines.end());
  return XValue::null();
}

constexpr MemberEntry kDebugMembers[] = {
    {"Clock", [](ScriptHost&, Entity, Args) -> TextResult<XValue> { return XValue::number(clock_seconds()); }},
    {"Ray", debug_draw<Drawn::Ray>},
    {"Line", debug_draw<Drawn::Line>},
    {"Sphere", debug_draw<Drawn::Sphere>},
};

// Debug has no guard because Clock needs no resource; debug_draw tests for its own.
constexpr ModuleTable kGameTables[] = {
    {.name = "Input", .members = kInputMembers, .guard = input_available},
    {.name = "Interface", .members = kInterfaceMembers, .guard = interface_ready},
    {.name = "Cinematic", .members = kCinematicMembers, .guard = cinematics_on},
    {.name = "Debug", .members = kDebugMembers},
};

}  // namespace

// The span points at a constant table that lasts as long as the program, so callers may keep it.
std::span<const ModuleTable> game_tables() { return kGameTables; }

}  // namespace detail
}  // namespace zem_script::host
