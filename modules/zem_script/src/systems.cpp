/*
 * Drives the scripts attached to objects through two passes a frame and ends them with Final. The
 * main pass delivers collisions, brings the records in step with the Script components or reuses
 * the last run list, and then goes through Init, the click, diagram calls, timers, coroutines,
 * fixed steps and Update in that order. The late pass runs LateUpdate between two transform
 * propagations. The phases share a Step and a run list that points straight into the runtime's
 * record table, so dead records are erased at points where no listed pointer is used afterwards. A
 * script can destroy or switch off objects in its calls, which is why later phases test them
 * again.
 */
#include "zem_script/systems.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"
#include "zem_script/host.hpp"

namespace zem_script {

namespace value = zem_x::value;
using value::ValueKind;
using zem_gamesys::physics::CollisionEvents;
using zem_gamesys::physics::PhysicsWorld;

namespace {

// The step length given to FixedUpdate: 1/60 rounded to single precision, then written out as a
// double.
constexpr double kFixedStepArgument = 0.01666666753590107;
// Stands in for a coroutine wait of zero or less. It puts the wake time just past the current one,
// so the loop in run_coroutines moves on instead of resuming the same coroutine again within the
// frame.
constexpr double kMinimumWait = 1e-9;
// Shortest repeat, in seconds, when a timer is rearmed. fire_timers computes the rearmed time in
// two places and compares the results exactly, so both must use this same limit.
constexpr double kMinimumInterval = 0.001;

// Returns a copy so that no reference into the World is held while scripts run and change it.
std::optional<Resources> copy_resources(const World& world) {
  if (auto r = world.try_resource<Resources>()) return *r;
  return std::nullopt;
}

// Life is tested first because the other two look up data of the entity.
bool eligible(const World& world, Entity e) {
  return world.is_alive(e) && zem_scene::is_active_in_hierarchy(world, e) &&
         !zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kScript);
}

// What eligibility reads besides the entity table: the switched-off marks,
// the hierarchy and the disabled features. While none of their storages has
// changed since the reading, an object found eligible after it that is
// still alive is still eligible, and the walk up its parents is skipped.
class EligibleSince {
public:
  explicit EligibleSince(const World& world) : world_(world), seen_(read(world)) {}
  // Valid for entities that passed eligible() after this object was constructed; for another one
  // the short path would test no more than life. The reading is not renewed, so after the first
  // change each later call does the full walk.
  bool operator()(Entity e) const {
    if (seen_ == read(world_)) return world_.is_alive(e);
    return eligible(world_, e);
  }

private:
  using Reading = std::array<std::uint64_t, 3>;
  static Reading read(const World& world) {
    return {world.changes<zem_scene::Inactive>(), world.changes<zem_scene::Parent>(),
            world.changes<zem_gamesys::DisabledFeatures>()};
  }
  const World& world_;
  Reading seen_;
};

// The number of parameters the script's lifecycle method declares; none
// when the object is no class instance or lacks the method.
std::optional<std::size_t> method_params(const ScriptInstance& instance, Hook hook) {
  if (const zem_x::FunctionDecl* fn = instance.hook(hook)) return fn->params.size();
  return std::nullopt;
}

// Whether the script has the lifecycle method: found at load for a class,
// by name for top-level functions.
bool has_hook(const ScriptInstance& instance, Hook hook) {
  if (instance.object) return instance.hook(hook) != nullptr;
  return script_has_method(instance, kHookNames[static_cast<std::size_t>(hook)]);
}

// Everything one frame step needs besides the World.
//
// Records stay in place while the step runs, so the run list can point at
// them instead of finding them again: one whose object died in its own call
// is dropped when the step ends (a dead object's record is never called
// again meanwhile: every phase tests that its object lives).
struct Step {
  World& world;
  ScriptRuntime& runtime;
  const Resources* resources;
  // Entities that were dead right after a call to their own script, kept until drop_dead_records.
  // An object destroyed by another object's script is not entered here, and sync_records removes
  // its record.
  std::vector<Entity> died = {};

  // Call this only where no pointer to a dead record will be used again. x_scripts does so before
  // it builds the run list and after Update, its last phase.
  void drop_dead_records() {
    for (Entity e : died)
      if (!world.is_alive(e)) runtime.instances.erase(e);
    died.clear();
  }

  // Runs one call of the record where it stands, busy meanwhile.
  template <class F>
  void with_record(Entity e, ScriptInstance& record, F&& body) {
    {
      // The inner block ends the busy mark before the life test below, whatever way the body
      // returns.
      BusyRecord busy(record);
      body(record);
    }
    if (!world.is_alive(e)) died.push_back(e);
  }

  void call(Entity e, ScriptInstance& record, Hook hook, std::span<const XValue> args) {
    with_record(e, record,
                [&](ScriptInstance& r) { call_script_hook(world, e, r, hook, args, resources, &runtime.instances); });
  }
};

// One object of the frame's run list and its record, which stays in place
// for the whole step.
using Running = RunPlan::Object;

XValue hit_object(glm::vec3 point, glm::vec3 normal, float distance) {
  return value::value_object({{"Point", host::vector_value(point)},
                              {"Normal", host::vector_value(normal)},
                              {"Distance", XValue::number(static_cast<double>(distance))}});
}

// The object under the pointer, through the active camera and one ray.
std::optional<zem_gamesys::physics::RayHit> pick_under_pointer(const World& world, const zem_input::Input& input) {
  // Gives nothing without an active camera or a physics world. Otherwise it turns the cursor
  // position into a ray in world space and returns what physics reports for it.
  auto camera_entity = zem_gamesys::active_camera(world);
  if (!camera_entity) return std::nullopt;
  auto camera = world.get_cloned<zem_gamesys::Camera>(*camera_entity);
  auto physics = world.try_resource<PhysicsWorld>();
  if (!camera || !physics) return std::nullopt;
  // Stands in while the input has no viewport size, and keeps the divisions below away from zero.
  float width = 1280.0f, height = 720.0f;
  if (input.viewport_size.x > 0.0f && input.viewport_size.y > 0.0f) {
    width = input.viewport_size.x;
    height = input.viewport_size.y;
  }
  // Maps the cursor to -1..1 with y pointing up. In a 1280 by 720 viewport, (0, 0) gives (-1, 1)
  // and (640, 360) gives (0, 0).
  const float x = 2.0f * input.cursor_position.x / width - 1.0f;
  const float y = 1.0f - 2.0f * input.cursor_position.y / height;
  const float aspect = width / std::max(height, 1.0f);
  // The global placement is preferred because a camera may sit under a parent. The local transform
  // is the fallback, and without either the camera counts as standing at the identity.
  zem_scene::Transform placed;
  if (auto g = world.get<zem_scene::GlobalTransform>(*camera_entity))
    placed = zem_scene::transform_from_matrix(g->matrix);
  else if (auto t = world.get<zem_scene::Transform>(*camera_entity))
    placed = *t;
  glm::vec3 origin, direction;
  if (auto* ortho = std::get_if<zem_gamesys::Orthographic>(&camera->projection)) {
    // Rays of an orthographic camera are parallel, so the cursor shifts the origin and leaves the
    // direction alone. With height 10 and aspect 2, x = 1 moves the origin 10 units to the
    // camera's right.
    const float h = ortho->height * 0.5f;
    origin = placed.translation + placed.rotation * glm::vec3(h * aspect * x, h * y, 0.0f);
    direction = placed.rotation * glm::vec3(0, 0, -1);
  } else {
    const float fov = std::get<zem_gamesys::Perspective>(camera->projection).fov_y;
    // Half the vertical angle, from degrees to radians, gives the half height of the view one unit
    // ahead. At 90 degrees t is 1, so a cursor at the top centre yields the direction (0, 1, -1)
    // before it is normalized.
    const float t = std::tan(fov * 0.017453292f / 2.0f);
    origin = placed.translation;
    direction = glm::normalize(placed.rotation * glm::vec3(x * aspect * t, y * t, -1.0f));
  }
  return physics->object().cast_ray_all_layers(origin, direction, std::nullopt, kPointerRayLength);
}

void deliver_collisions(Step& step) {
  // The events are copied out so that the resource is not held while handlers run.
  std::vector<zem_gamesys::physics::CollisionEvent> events;
  if (auto ce = step.world.try_resource<CollisionEvents>())
    events = ce->events;
  else
    return;
  for (const auto& ev : events) {
    // Both objects hear of the event, each with the other as its first argument. They are tested
    // separately, and just before the call, since the first handler may have destroyed or switched
    // off the second object.
    for (int side = 0; side < 2; ++side) {
      Entity receiver = side == 0 ? ev.a : ev.b;
      Entity other = side == 0 ? ev.b : ev.a;
      auto it = step.runtime.instances.find(receiver);
      // An object that has not had Init yet gets no collision calls. Collisions are delivered
      // before this frame's Init, so a script loaded this frame cannot receive them until a later
      // one.
      if (it == step.runtime.instances.end() || !it->second.started || !eligible(step.world, receiver)) continue;
      Hook hook = ev.trigger ? (ev.started ? Hook::OnTrigger : Hook::OnTriggerEnd)
                             : (ev.started ? Hook::OnCollision : Hook::OnCollisionEnd);
      std::vector<XValue> args{XValue::integer(host::entity_id(other))};
      // The contact details are built only for a start event whose method declares a second
      // parameter. For top-level functions the parameter count is unknown here and counts as 0, so
      // they receive the other object's id alone.
      if (ev.started && method_params(it->second, hook).value_or(0) >= 2) {
        // The normal points from the other object toward the receiver.
        glm::vec3 normal = side == 0 ? -ev.normal : ev.normal;
        args.push_back(value::value_object({{"Point", host::vector_value(ev.point)},
                                            {"Normal", host::vector_value(normal)},
                                            {"Strength", XValue::number(static_cast<double>(ev.impulse))}}));
      }
      step.call(receiver, it->second, hook, args);
    }
  }
}

void deliver_click(Step& step) {
  std::optional<zem_gamesys::physics::RayHit> hit;
  {
    // The block ends the hold on the input before the script is called. The hit is kept by value.
    auto input = step.world.try_resource<zem_input::Input>();
    if (!input || !zem_input::is_key_just_pressed(*input, "MouseLeft")) return;
    hit = pick_under_pointer(step.world, *input);
  }
  // The click belongs to the object that was hit and is not passed up to its parents.
  if (!hit || !eligible(step.world, hit->entity)) return;
  auto it = step.runtime.instances.find(hit->entity);
  if (it == step.runtime.instances.end() || !it->second.started || !has_hook(it->second, Hook::OnClick)) return;
  std::vector<XValue> args;
  if (method_params(it->second, Hook::OnClick).value_or(0) >= 1)
    args.push_back(hit_object(hit->point, hit->normal, hit->distance));
  step.call(hit->entity, it->second, Hook::OnClick, args);
}

void answer_diagram_calls(Step& step) {
  using zem_gamesys::bridge::ScriptBridge;
  using zem_gamesys::bridge::ScriptReply;
  std::vector<zem_gamesys::bridge::ScriptCall> calls;
  // Takes the whole queue at once. A call that a script adds while these are answered stays in the
  // bridge for the next pass.
  if (auto bridge = step.world.try_resource_mut<ScriptBridge>())
    calls = std::exchange(bridge->calls, {});
  else
    return;
  for (auto& call : calls) {
    ScriptReply reply;
    reply.request_id = call.request_id;
    auto fail = [&](std::string text) {
      reply.failed = true;
      reply.error = std::move(text);
    };
    auto it = step.runtime.instances.find(call.target);
    if (it == step.runtime.instances.end() || !step.world.is_alive(call.target)) {
      // The name is only for the message. A target that is no longer alive has none, and the text
      // starts with an empty name.
      auto name = step.world.is_alive(call.target) ? step.world.get<zem_scene::Name>(call.target)
                                                   : zem_ecs::Ref<zem_scene::Name>();
      fail(fmt::format("{} has no script running", name ? name->text : std::string()));
    } else if (!eligible(step.world, call.target)) {
      fail("that object or its script is switched off");
    } else {
      std::vector<XValue> args;
      args.reserve(call.arguments.size());
      for (const auto& a : call.arguments) args.push_back(host::from_bridge(a));
      step.with_record(call.target, it->second, [&](ScriptInstance& record) {
        if (record.failed) {
          fail(fmt::format("{} stopped after an error", record.path));
          return;
        }
        if (!script_has_method(record, call.function)) {
          fail(fmt::format("{} has no function `{}`", record.path, call.function));
          return;
        }
        host::ScriptHost h(step.world, call.target, step.resources, &step.runtime.instances);
        auto result =
            record.object
                ? zem_x::interp::call_method(*record.interpreter, *record.object, call.function, std::move(args), h)
                : zem_x::interp::call_function(*record.interpreter, call.function, std::move(args), h);
        // The commands are applied before the result is looked at, so what the function asked for
        // before an error still takes effect.
        apply_instance_effects(record, h.commands);
        apply_world_effects(step.world, h.commands);
        if (!result) {
          fail(error_text(zem_x::interp::with_source_name(*record.interpreter, result.error())));
        } else {
          reply.value = host::to_bridge(*result);
        }
      });
    }
    // Failure or success, a reply carrying the request id goes back. The bridge is looked up again
    // for each one, so no reference to it is held while a script runs.
    if (auto bridge = step.world.try_resource_mut<ScriptBridge>()) bridge->replies.push_back(std::move(reply));
  }
}

void fire_timers(Step& step, Entity e, ScriptInstance& record, double now) {
  // Leaves early when nothing is due, which spares moving the timer list apart and together again.
  if (std::none_of(record.timers.begin(), record.timers.end(), [&](const ScriptTimer& t) { return now >= t.due; }))
    return;
  auto [due, pending] = split_due_timers(std::move(record.timers), now);
  record.timers = std::move(pending);
  // Repeating timers are armed again before any method runs, so the record already holds their
  // next shot during the calls.
  for (const auto& t : due)
    if (t.interval) {
      ScriptTimer again = t;
      // Counts from the time the timer was due, not from now, so late frames do not shift the
      // rhythm. Due at 1.0 with interval 0.5 and fired at 1.2, it is next due at 1.5. It fires at
      // most once a pass: at 3.0 the same timer fires once, is set to 1.5 and is due again next
      // frame.
      again.due = t.due + std::max(*t.interval, kMinimumInterval);
      record.timers.push_back(std::move(again));
    }
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (!eligible(step.world, e)) {
      // The object switched itself off: its unfired timers wait for it.
      auto& timers = record.timers;
      std::vector<ScriptTimer> back;
      for (std::size_t j = i; j < due.size(); ++j) {
        const ScriptTimer& t = due[j];
        // A repeating timer was already armed again above, so its armed entry goes back to the
        // unfired time instead of being added a second time. The comparison of due times can be
        // exact because the same sum is computed from the same values. An entry no longer in the
        // list is not brought back.
        if (t.interval) {
          const double rearmed = t.due + std::max(*t.interval, kMinimumInterval);
          for (auto& armed : timers)
            if (armed.id == t.id && armed.due == rearmed) {
              armed.due = t.due;
              break;
            }
        } else {
          back.push_back(t);
        }
      }
      // Unfired one-shot timers go to the front in their old order, ahead of those armed or added
      // later.
      timers.insert(timers.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
      return;
    }
    step.with_record(e, record, [&](ScriptInstance& r) {
      call_script_method(step.world, e, r, due[i].method, due[i].args, step.resources, &step.runtime.instances);
    });
  }
}

void run_coroutines(Step& step, Entity e, ScriptInstance& found, double now) {
  if (found.failed) return;
  if (found.coroutines.empty() && found.coroutine_starts.empty()) return;
  if (!eligible(step.world, e)) return;
  step.with_record(e, found, [&](ScriptInstance& record) {
    // The requests are taken out before anything runs. One that arrives while the coroutines below
    // run stays queued for a later pass.
    auto starts = std::exchange(record.coroutine_starts, {});
    for (auto& start : starts) {
      XValue target = record.object ? *record.object : XValue::null();
      auto co = zem_x::interp::start_coroutine(*record.interpreter, target, start.method, std::move(start.args));
      if (co)
        record.coroutines.push_back(RunningCoroutine{std::move(*co), start.id, now});
      else
        report_script_error(step.world, record.path, zem_x::interp::with_source_name(*record.interpreter, co.error()));
    }
    std::size_t i = 0;
    // A coroutine may destroy its own object, and the remaining ones must then not run.
    while (i < record.coroutines.size() && step.world.is_alive(e)) {
      if (record.coroutines[i].wake > now) {
        ++i;
        continue;
      }
      // Moved out before it is resumed, because applying the script's effects may change the list
      // it stood in. A finished or failed coroutine is simply not put back, and i then already
      // points at the next one.
      RunningCoroutine co = std::move(record.coroutines[i]);
      record.coroutines.erase(record.coroutines.begin() + static_cast<std::ptrdiff_t>(i));
      host::ScriptHost h(step.world, e, step.resources, &step.runtime.instances);
      auto result = zem_x::interp::resume_coroutine(*record.interpreter, co.state, h);
      apply_instance_effects(record, h.commands);
      apply_world_effects(step.world, h.commands);
      if (!result) {
        report_script_error(step.world, record.path,
                            zem_x::interp::with_source_name(*record.interpreter, result.error()));
      } else if (!result->finished) {
        // A wait of 0.5 at time 2.0 wakes at 2.5.
        co.wake = now + (result->wait <= 0.0 ? kMinimumWait : result->wait);
        record.coroutines.insert(record.coroutines.begin() + static_cast<std::ptrdiff_t>(i), std::move(co));
        ++i;
      }
    }
  });
}

// What the plan of a frame is made from, read before the records are
// brought in step.
RunPlan::Reading plan_reading(const World& world) {
  // The Script count joins the three that eligibility depends on, since adding, removing or
  // editing a Script component also changes who is listed.
  return {world.changes<zem_gamesys::Script>(), world.changes<zem_scene::Inactive>(),
          world.changes<zem_scene::Parent>(), world.changes<zem_gamesys::DisabledFeatures>()};
}

// Keeps the records in step with the Script components and lists the
// eligible objects. Each object's record is found by its key; only when
// some record has no object left in the list does a walk of the table find
// those that went away.
std::vector<Running> sync_records(Step& step, bool reload_frame) {
  World& world = step.world;
  ScriptRuntime& runtime = step.runtime;
  const Resources* resources = step.resources;
  // The binary search below needs this list in ascending entity order.
  const std::vector<Entity> scripted = world.query<zem_gamesys::Script>();
  std::vector<ScriptInstance*> listed(scripted.size(), nullptr);
  std::size_t found = 0;
  for (std::size_t i = 0; i < scripted.size(); ++i)
    if (auto it = runtime.instances.find(scripted[i]); it != runtime.instances.end()) {
      listed[i] = &it->second;
      ++found;
    }
  std::vector<Entity> gone;
  // If every record was matched, none can be without an object. With 3 records and 2 matches the
  // counts differ and the table is walked.
  if (found != runtime.instances.size())
    for (const auto& [e, record] : runtime.instances)
      if (!std::binary_search(scripted.begin(), scripted.end(), e)) gone.push_back(e);
  for (Entity e : gone) {
    // The record leaves the table before its Final runs, so the script being ended is no longer
    // found there. Taking one entry out leaves the pointers in listed to the others intact.
    auto node = runtime.instances.extract(e);
    if (world.is_alive(e)) call_script_method(world, e, node.mapped(), "Final", {}, resources, &runtime.instances);
  }
  std::vector<Running> run_list;
  run_list.reserve(scripted.size());
  for (std::size_t i = 0; i < scripted.size(); ++i) {
    const Entity e = scripted[i];
    // A Final or a load earlier in this function may have destroyed the object after the query.
    if (!world.is_alive(e)) {
      runtime.instances.erase(e);
      continue;
    }
    // A Final above may have made a record for an object that had none.
    ScriptInstance* record = listed[i];
    if (!record)
      if (auto it = runtime.instances.find(e); it != runtime.instances.end()) record = &it->second;
    bool keep = false;
    std::string path;
    {
      // The component is read inside this block so that the reference is gone before Final or
      // load_script can change the World.
      auto script = world.get<zem_gamesys::Script>(e);
      if (!script) continue;
      const std::string& written = script->path;
      // An empty path passes this test too, so both an empty and a blank one count as no script.
      if (std::all_of(written.begin(), written.end(), [](unsigned char c) { return std::isspace(c); })) {
        runtime.instances.erase(e);
        continue;
      }
      // Most frames keep every record: the path is copied only otherwise.
      keep = record && record->path == script->path;
      // File times are compared on reload frames alone. Two missing times count as equal and keep
      // the record; a time that appeared, vanished or changed forces a reload.
      if (keep && reload_frame) {
        std::optional<TimeStamp> modified = resources ? resources->modified_secs(script->path) : std::nullopt;
        keep = modified == record->modified;
      }
      if (!keep) path = script->path;
    }
    if (!keep) {
      if (record) {
        auto node = runtime.instances.extract(e);
        call_script_method(world, e, node.mapped(), "Final", {}, resources, &runtime.instances);
        // A different path means another script was assigned, which is not announced as a reload.
        if (node.mapped().path == path)
          if (auto console = world.try_resource_mut<zem_core::Console>())
            zem_core::console_push(*console, 0, "x", fmt::format("reloaded {}", path));
      }
      if (!world.is_alive(e)) continue;
      ScriptInstance fresh = load_script(world, e, path, resources, &runtime.parsed);
      // Loading can destroy the object, just as the Final above can, so life is tested after each
      // of them.
      if (!world.is_alive(e)) continue;
      record = &runtime.instances.insert_or_assign(e, std::move(fresh)).first->second;
    }
    // A switched-off object keeps its loaded record and is merely left out of the list, so it goes
    // on where it stopped once it is switched on again.
    if (eligible(world, e)) run_list.push_back({e, record});
  }

  return run_list;
}

}  // namespace

std::pair<std::vector<ScriptTimer>, std::vector<ScriptTimer>> split_due_timers(std::vector<ScriptTimer> timers,
                                                                               double now) {
  std::vector<ScriptTimer> due, pending;
  // A timer due exactly now counts as due. Both lists keep the original order.
  for (auto& t : timers) (now >= t.due ? due : pending).push_back(std::move(t));
  return {std::move(due), std::move(pending)};
}

void x_scripts(World& world) {
  zem_ecs::ResourceScope<ScriptRuntime> runtime(world);
  if (!runtime) return;
  std::optional<Resources> resources_copy = copy_resources(world);
  const Resources* resources = resources_copy ? &*resources_copy : nullptr;
  double now = 0.0;
  float dt = 0.0f;
  {
    auto time = world.resource<zem_core::Time>();
    now = time->elapsed;
    dt = time->delta;
  }
  Step step{world, *runtime, resources};

  bool reload_frame = false;
  // The first test covers a clock that has moved backwards, which would otherwise hold off the
  // file check until it had caught up.
  if (now < runtime->last_reload_check || now - runtime->last_reload_check > kReloadPeriod) {
    runtime->last_reload_check = now;
    reload_frame = true;
  }

  deliver_collisions(step);
  step.drop_dead_records();

  // Read before the first test below: a script loaded further down may
  // switch off an object already listed.
  const EligibleSince still_eligible(world);
  // Taken before sync_records on purpose. If a Final or a load changes one of these storages, the
  // stored reading is already out of date and the next frame builds a new plan.
  const RunPlan::Reading reading = plan_reading(world);
  std::vector<Running> run_list;
  RunPlan& plan = runtime->plan;
  // The stored plan holds pointers to records, so it is used only if the record count matches as
  // well: a plan made with 5 records is rebuilt when 4 are left.
  if (!reload_frame && plan.valid && plan.reading == reading && plan.records == runtime->instances.size()) {
    run_list = plan.objects;
  } else {
    run_list = sync_records(step, reload_frame);
    plan.objects = run_list;
    plan.reading = reading;
    plan.records = runtime->instances.size();
    plan.valid = true;
  }

  // Init goes to every run-list object without a new test.
  for (const Running& r : run_list) {
    if (r.record->started) continue;
    // Set before the call, so an Init that fails is not tried again every frame.
    r.record->started = true;
    step.call(r.entity, *r.record, Hook::Init, {});
  }

  // Placed after Init because a click is delivered only to started scripts; an object loaded this
  // frame can therefore already be clicked.
  deliver_click(step);
  answer_diagram_calls(step);

  // All timers fire before any coroutine runs. Life is enough of a test here, as both functions
  // check eligibility themselves.
  for (const Running& r : run_list)
    if (world.is_alive(r.entity)) fire_timers(step, r.entity, *r.record, now);
  for (const Running& r : run_list)
    if (world.is_alive(r.entity)) run_coroutines(step, r.entity, *r.record, now);

  // Fixed steps; the bank never goes negative, so a negative time scale
  // pauses FixedUpdate instead of owing steps long afterwards.
  runtime->fixed_accumulator = std::clamp(runtime->fixed_accumulator + dt, 0.0f, kFixedCap);
  // Clamping lets a NaN through, and it would then stay in the bank for good, with no fixed step
  // ever running again.
  if (!std::isfinite(runtime->fixed_accumulator)) runtime->fixed_accumulator = 0.0f;
  while (runtime->fixed_accumulator >= kFixedStep) {
    runtime->fixed_accumulator -= kFixedStep;
    const XValue step_argument[1] = {XValue::number(kFixedStepArgument)};
    // Every object takes one step before any takes the next, so the scripts advance together when
    // a slow frame owes several. The remainder below one step stays in the bank.
    for (const Running& r : run_list) {
      if (!world.is_alive(r.entity) || !has_hook(*r.record, Hook::FixedUpdate) || !still_eligible(r.entity)) continue;
      step.call(r.entity, *r.record, Hook::FixedUpdate, step_argument);
    }
  }

  const XValue delta[1] = {XValue::number(static_cast<double>(dt))};
  for (const Running& r : run_list)
    if (still_eligible(r.entity)) step.call(r.entity, *r.record, Hook::Update, delta);
  step.drop_dead_records();
}

void x_late_update(World& world) {
  zem_ecs::ResourceScope<ScriptRuntime> runtime(world);
  if (!runtime) return;
  std::vector<Running> late;
  // The list is gathered before any call, and a script that has not had Init is left out. Without
  // a LateUpdate to run, both propagations are skipped too.
  for (auto& [e, record] : runtime->instances)
    if (record.started && has_hook(record, Hook::LateUpdate)) late.push_back({e, &record});
  if (late.empty()) return;
  std::optional<Resources> resources_copy = copy_resources(world);
  const float dt = world.resource<zem_core::Time>()->delta;
  Step step{world, *runtime, resources_copy ? &*resources_copy : nullptr};
  // Brings global transforms up to date with the moves made in Update, so LateUpdate sees where
  // objects now are. The second propagation does the same for moves made by LateUpdate.
  zem_scene::propagate_transforms(world);
  const XValue delta[1] = {XValue::number(static_cast<double>(dt))};
  for (const Running& r : late)
    if (eligible(world, r.entity)) step.call(r.entity, *r.record, Hook::LateUpdate, delta);
  step.drop_dead_records();
  zem_scene::propagate_transforms(world);
}

void finalize_scripts(World& world) {
  // The runtime is out of the World while the Finals run, and an empty one takes its place at the
  // end so that scripts can be loaded afresh.
  std::optional<ScriptRuntime> runtime = world.remove_resource<ScriptRuntime>();
  if (!runtime) return;
  std::optional<Resources> resources_copy = copy_resources(world);
  const Resources* resources = resources_copy ? &*resources_copy : nullptr;
  // The keys are copied first because the loop takes records out of the table it would otherwise
  // be walking.
  std::vector<Entity> entities;
  for (const auto& [e, record] : runtime->instances) entities.push_back(e);
  for (Entity e : entities) {
    auto node = runtime->instances.extract(e);
    if (world.is_alive(e)) call_script_method(world, e, node.mapped(), "Final", {}, resources, &runtime->instances);
  }
  world.insert_resource(ScriptRuntime{});
}

void install_scripts(zem_core::App& app) {
  app.world.insert_resource(ScriptRuntime{});
  install_script_services(app.world);
  app.add_system(zem_core::Stage::Update, "x_scripts", true, [](zem_core::App& a) { x_scripts(a.world); });
  // The late pass has to follow x_scripts in the frame, which loads the records and marks them
  // started.
  app.add_system(zem_core::Stage::PostUpdate, "x_late_update", true, [](zem_core::App& a) { x_late_update(a.world); });
}

}  // namespace zem_script
