// Time (the game clock, timers, coroutines) and Diagram (events for the
// visual-logic diagrams).
#include <cmath>

#include "modules.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/resources.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
using value::ValueKind;

namespace {

// An id written as an INTEGER, or as a FLOAT without fractional part.
std::optional<std::int64_t> id_argument(Args args) {
  // 7 and 7.0 both give 7, while 7.5, a string or no argument gives none, which the callers report
  // as an error.
  if (args.empty()) return std::nullopt;
  if (args[0].is(ValueKind::Integer)) return args[0].as_integer();
  if (args[0].is(ValueKind::Float)) {
    double d = args[0].as_float();
    // NaN differs from itself and would fail the whole-number test below; here it becomes id 0
    // instead. An infinite value passes that test and is brought into integer range by the
    // saturation.
    if (std::isnan(d)) return 0;
    if (std::trunc(d) != d) return std::nullopt;
    return value::saturate_to_integer(d);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// After and Every: a call of one of this script's own methods, once or
// repeating.
template <bool Every>
TextResult<XValue> time_timer(ScriptHost& host, Entity target, Args args) {
  // A missing delay is passed on as null, so the same helper words the error for an absent and for
  // a wrong argument.
  auto delay = to_described_number(args.empty() ? nullptr : &args[0], "the delay in seconds");
  if (!delay) return zem::fail(std::move(delay));
  if (args.size() < 2 || !args[1].is(ValueKind::String)) return fail_text("the method name must be a STRING");
  // The method name is looked up on the calling script when the timer fires, so a timer cannot be
  // set through another object.
  if (target != host.entity) return fail_text("timers call this script's own methods");
  const double elapsed = host.world.resource<zem_core::Time>()->elapsed;
  ScriptTimer timer;
  timer.id = next_script_id();
  // After leaves the interval empty, which is how fire_timers tells a one-shot timer from a
  // repeating one.
  if (Every) timer.interval = std::max(*delay, 0.001);
  // The first call waits for the delay itself, with negative values raised to 0. At time 10, Every
  // with 0 is due at 10 and repeats every 0.001 seconds, and After with -1 is due at 10 as well.
  timer.due = elapsed + std::max(*delay, 0.0);
  timer.method = std::string(args[1].as_string().view());
  timer.args.assign(args.begin() + 2, args.end());
  // The id is read before the timer is moved into the command.
  std::int64_t id = timer.id;
  // The timer is only queued here and reaches the record when the call's commands are applied. The
  // script gets the id at once and can already cancel by it, because Cancel goes through the same
  // queue.
  host.commands.emplace_back(effect::AddTimer{std::move(timer)});
  return XValue::integer(id);
}

TextResult<XValue> time_start(ScriptHost& host, Entity target, Args args) {
  if (target != host.entity) return fail_text("coroutines run this script's own methods");
  // Reads the first argument without a test of its own: the table entry for Start demands a text
  // first through kTextFirst. The arguments after the name go to the method.
  CoroutineStart start{std::string(args[0].as_string().view()), next_script_id(), {args.begin() + 1, args.end()}};
  std::int64_t id = start.id;
  host.commands.emplace_back(effect::StartCoroutine{std::move(start)});
  return XValue::integer(id);
}

TextResult<XValue> time_set_scale(ScriptHost& host, Entity, Args args) {
  if (args.empty() || !args[0].is_number()) return fail_text("SetScale(scale) expects a number");
  const float scale = static_cast<float>(args[0].to_float());
  // A NaN or infinite scale would poison every later delta and timer.
  if (!std::isfinite(scale)) return fail_text("SetScale(scale) expects a finite number");
  // Zero and negative scales are accepted. x_scripts keeps its fixed-step bank from going below
  // zero for that reason.
  host.world.resource_mut<zem_core::Time>()->time_scale = scale;
  return XValue::null();
}

TextResult<XValue> time_elapsed(ScriptHost& host, Entity, Args) {
  return XValue::number(host.world.resource<zem_core::Time>()->elapsed);
}

TextResult<XValue> time_delta(ScriptHost& host, Entity, Args) {
  return XValue::number(static_cast<double>(host.world.resource<zem_core::Time>()->delta));
}

constexpr MemberEntry kTimeMembers[] = {
    {"After", time_timer<false>},
    {"Every", time_timer<true>},
    {"Cancel",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       auto id = id_argument(args);
       if (!id) return fail_text("Cancel(timer) takes what After or Every gave back");
       // Whether such a timer exists is not checked here, so cancelling one that has already fired
       // reports no error to the script.
       host.commands.emplace_back(effect::CancelTimer{*id});
       return XValue::null();
     }},
    {"Start", time_start, kTextFirst, "Start(\"Method\", ...)"},
    {"Stop",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       auto id = id_argument(args);
       if (!id) return fail_text("Stop(coroutine) takes what Start gave back");
       host.commands.emplace_back(effect::StopCoroutine{*id});
       return XValue::null();
     }},
    {"Elapsed", time_elapsed},
    {"Delta", time_delta},
    {"Frame",
     [](ScriptHost& host, Entity, Args) -> TextResult<XValue> {
       return XValue::integer(static_cast<std::int64_t>(host.world.resource<zem_core::Time>()->frame_count));
     }},
    {"Scale",
     [](ScriptHost& host, Entity, Args) -> TextResult<XValue> {
       return XValue::number(static_cast<double>(host.world.resource<zem_core::Time>()->time_scale));
     }},
    {"SetScale", time_set_scale},
};

TextResult<XValue> diagram_emit(ScriptHost& host, Entity target, Args args) {
  zem_gamesys::bridge::EmittedEvent event;
  event.name = std::string(args[0].as_string().view());
  // Without a second argument the payload stays unset, which differs from a value that cannot be
  // converted: that one fails before any event is sent.
  if (args.size() >= 2) {
    event.payload = to_bridge(args[1]);
    if (!event.payload) return fail_text("this value can't be sent to a diagram");
  }
  // The sender is the object the call was made on, which need not be the one whose script is
  // running.
  event.sender = target;
  if (!zem_gamesys::bridge::emit_event(host.world, std::move(event))) return fail_text("diagrams are off");
  return XValue::null();
}

constexpr MemberEntry kDiagramMembers[] = {{"Emit", diagram_emit, kTextFirst, "Emit(\"EventName\"[, value])"}};

constexpr ModuleTable kTimeTables[] = {
    {.name = "Time", .members = kTimeMembers},
    // A module of event sends only: a name it lacks reports the module
    // unknown, as scripts have always seen.
    {.name = "Diagram",
     .members = kDiagramMembers,
     .rest = [](ScriptHost&, Entity, std::string_view, Args) -> TextResult<XValue> {
       return fail_text("unknown module `Diagram`");
     }},
};

}  // namespace

// The span points at a table with static lifetime, so callers may keep it.
std::span<const ModuleTable> time_tables() { return kTimeTables; }

}  // namespace zem_script::host::detail
