// Script statements run through the host against a small scene: each gives
// its result (as DISPLAY shows it) or the exact error text. The rows run in
// order on one World, so later rows see what earlier ones changed.
#include <gmock/gmock.h>

#include <cmath>

#include "fixture.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_script/host.hpp"
#include "zem_x/parser.hpp"

namespace zem_script::testing {
namespace {

using ::testing::ElementsAre;
namespace value = zem_x::value;

// Which entity a row's handle "h" points at. Dead is despawned before any row runs, so its id is
// stale; Bare exists but carries no script.
enum class Target { Other, Self, Dead, Bare };

struct StatementRow {
  std::string body;      // statements ending in GIVE
  std::string expected;  // the result's display text, or "error: " and the message
  // Text put in the handle as its kind: a component such as "Model", a module such as "Diagram",
  // "Script" for the script the object has, or a script's own name such as "Target".
  std::string kind = "Transform";
  Target target = Target::Other;
};

// Holds the scene and the script table that run() works on. GoogleTest builds a new fixture for
// each TEST_F, so changes carry from row to row inside one test but not into the next test.
class StatementFixture : public ScriptFixture {
protected:
  // "self" plays the calling object and gets a Transform but no Name. Rows rely on that:
  // Scene.Name of its id gives an empty text, and Entity.Name falls back to the id followed by
  // "v0".
  StatementFixture() {
    self = app.world.spawn_entity();
    app.world.insert(self, zem_scene::Transform{});
    other = spawn("other", "");
    app.world.insert(other, zem_gamesys::Model{});
    app.world.insert(other, zem_gamesys::Tags{{"enemy", "x"}});
    bare = spawn("bare", "");
    dead = spawn("dead", "");
    zem_scene::despawn_recursive(app.world, dead);
    app.world.insert_resource(zem_gamesys::scenes::LoadedScenes{{{"scenes/level1.zscene", {}}}});

    project.write("scripts/Target.x", R"(CREATE Target [
  PUBLIC INTEGER Hp: 5
  INTEGER CREATE Hit(INTEGER n) [
    Hp: Hp - n
    GIVE Hp
  ]
]
)");
    resources = *app.world.resource<zem_resource::Resources>();
    // The object needs both halves: the Script component says which script it has, and the entry
    // in "instances" is the loaded script. With the component but no entry, a handle reports the
    // script as busy or not started.
    app.world.insert(other, zem_gamesys::Script{"scripts/Target.x", {}});
    instances.emplace(other, load_script(app.world, other, "scripts/Target.x", &resources));
  }

  // Wraps the row's body in a method Probe, then parses, runs and calls it, and turns the outcome
  // into one text to compare. Interpreter and host are new for each call; what carries over lives
  // in the World and in "instances". Syntax errors get their own "parse error: " prefix, so a
  // mistyped row can't pass for an expected "error: " result.
  std::string run(const StatementRow& row) {
    std::string source =
        "TAKE Transform, Time, Entity, Scene, Log, Diagram, Collider\n"
        "ANY CREATE Probe(ANY id, ANY h) [\n" +
        row.body + "\n]\n";
    auto program = zem_x::parser::parse_program(source);
    if (!program) return "parse error: " + zem_x::xerror_display(program.error());
    zem_x::interp::Interpreter interp("probe");
    host::ScriptHost h(app.world, self, &resources, &instances);
    if (auto ran = zem_x::interp::run_program(interp, *program, h); !ran) return "error: " + ran.error().message;
    Entity target = row.target == Target::Other  ? other
                    : row.target == Target::Self ? self
                    : row.target == Target::Dead ? dead
                                                 : bare;
    // The handle is made straight from the kind text and the id, with no check here that the
    // object has such a feature. That lets rows reach errors such as "no Camera" and "that object
    // no longer exists".
    auto handle =
        XValue::feature(value::make_rc<value::FeatureHandle>(zem_x::SharedText(row.kind), host::entity_id(target)));
    auto result = zem_x::interp::call_function(interp, "Probe", {XValue::integer(host::entity_id(other)), handle}, h);
    // Queued commands are applied before the error check, so effects queued ahead of a failing
    // statement still reach the World, and the next row sees them.
    apply_world_effects(app.world, h.commands);
    if (!result) return "error: " + result.error().message;
    return value::value_display(*result);
  }

  Entity self, other, bare, dead;
  zem_resource::Resources resources;
  ScriptInstances instances;
};

// Moving or removing a row can change what later ones should expect. Scene.SetPosition leaves
// (1.0, 2.0, 3.0), which the first "h.Position" row reads back; Hit(2) takes Hp from 5 to 3, which
// the "target" row reads before the next one sets it to 9.
TEST_F(StatementFixture, StatementsGiveTheirResultOrTheirExactError) {
  // Some rules are easy to miss here. A left-out z becomes 0, but a single number for SetScale
  // fills x, y and z. Tag names and script names in handles match without regard to case, and
  // adding "B" after "b" keeps one tag in the new spelling, so "b", "a", "B" end as "a", "B". A
  // whole FLOAT works as an entity id, 7.5 does not.
  const std::vector<StatementRow> rows = {
      // Vector and number conversions through Transform.
      {"Transform.SetPosition(1, 2)\nGIVE Transform.Position()", "(1.0, 2.0, 0.0)"},
      {"GIVE Transform.SetPosition(\"a\")", "error: Transform.SetPosition: expected a VECTOR or (x, y, z)"},
      {"GIVE Transform.SetPosition(1, \"b\")", "error: Transform.SetPosition: y must be a number, got STRING"},
      {"GIVE Transform.Move(1, 2, 3, 4)", "error: Transform.Move: expected a VECTOR or (x, y, z)"},
      {"Transform.SetScale(2)\nGIVE Transform.Scale()", "(2.0, 2.0, 2.0)"},
      {"Transform.SetScale(1, 2)\nGIVE Transform.Scale()", "(1.0, 2.0, 0.0)"},
      {"GIVE Transform.SetScale(\"big\")", "error: Transform.SetScale: expected a VECTOR or (x, y, z)"},
      {"GIVE Transform.Position(1)", "error: Transform.Position: Position takes no arguments"},
      {"GIVE Transform.Fly()", "error: Transform.Fly: unknown member `Fly`"},
      {"GIVE Transform.TurnToward(1, 2)", "error: Transform.TurnToward: the target must be a VECTOR"},
      {"GIVE Transform.TurnToward(VECTOR(1, 0, 0), \"far\")",
       "error: Transform.TurnToward: the most degrees to turn must be a number"},
      {"GIVE Transform.ToWorld(3)", "error: Transform.ToWorld: the point must be a VECTOR"},
      // Entity ids and the Scene route to other objects' transforms.
      {"GIVE Scene.Exists(id)", "TRUE"},
      {"GIVE [Scene.Exists(3.5), Scene.Exists(\"x\"), Scene.Exists()]", "[FALSE, FALSE, FALSE]"},
      {"GIVE Scene.Name(FLOAT(id))", "other"},
      {"GIVE Scene.Name(7.5)", "error: Scene.Name: expected an entity id (INTEGER)"},
      {"GIVE Scene.Name(999)", "error: Scene.Name: entity 999 does not exist"},
      {"GIVE Scene.Name()", "error: Scene.Name: Name(id)"},
      {"GIVE Scene.Name(Entity.Id())", ""},
      {"Scene.SetPosition(id, 1, 2, 3)\nGIVE Scene.Position(id)", "(1.0, 2.0, 3.0)"},
      {"GIVE Scene.SetPosition()", "error: Scene.SetPosition: Scene.SetPosition(id, ...)"},
      {"GIVE Scene.TurnToward(id, VECTOR(0, 0, 0), 30)", "error: Scene.TurnToward: unknown member `TurnToward`"},
      {"GIVE Scene.LookAt(id, VECTOR(1, 0, 0), VECTOR(0, 1, 0))",
       "error: Scene.LookAt: x must be a number, got VECTOR"},
      {"GIVE Scene.Load(7)", "error: Scene.Load: Scene.Load(\"scenes/name\")"},
      {"GIVE Scene.LoadAdditive(\"../secret.zscene\")",
       "error: Scene.LoadAdditive: resource path `../secret.zscene` must stay inside the project"},
      {"GIVE Scene.Unload(\"/etc/passwd\")",
       "error: Scene.Unload: `/etc/passwd` is not a project path: name files relative to the project folder"},
      {"GIVE Scene.Current()", "scenes/level1"},
      {"GIVE Scene.Find(\"other\") == id", "TRUE"},
      {"GIVE [LENGTH(Scene.FindAll(\"other\")), LENGTH(Scene.FindTagged(\"ENEMY\")), Scene.Find(\"none\")]",
       "[1, 1, NULL]"},
      {"GIVE Scene.Find(3)", "error: Scene.Find: Find(\"Name\")"},
      {"GIVE Scene.FindTagged()", "error: Scene.FindTagged: FindTagged(\"Tag\")"},
      // Entity: the caller has no Name.
      {"Entity.SetName(\"n\")\nGIVE Entity.Name() == STRING(Entity.Id()) + \"v0\"", "TRUE"},
      {"GIVE [Entity.Parent(), Entity.Children(), Entity.Tags()]", "[NULL, [], []]"},
      {"GIVE Entity.SetName()", "error: Entity.SetName: SetName(\"Name\")"},
      {"GIVE Entity.HasTag(5)", "error: Entity.HasTag: HasTag(\"Tag\")"},
      {"Entity.AddTag(\"b\")\nEntity.AddTag(\"a\")\nEntity.AddTag(\"B\")\nGIVE Entity.Tags()", R"(["a", "B"])"},
      {"Entity.RemoveTag(\"A\")\nGIVE [Entity.HasTag(\"b\"), Entity.Tags()]", R"([TRUE, ["B"]])"},
      {"GIVE Log.Info(\"a\", 3, TRUE)", "NULL"},
      {"GIVE Log.Shout()", "error: Log.Shout: unknown member `Shout`"},
      // Time.
      {"GIVE Time.SetScale(\"x\")", "error: Time.SetScale: SetScale(scale) expects a number"},
      {"Time.SetScale(-1)\nGIVE Time.Scale()", "-1.0"},
      {"GIVE Time.After(\"x\", \"M\")", "error: Time.After: the delay in seconds must be a number"},
      {"GIVE Time.Every(1)", "error: Time.Every: the method name must be a STRING"},
      {"GIVE Time.After(1, 2)", "error: Time.After: the method name must be a STRING"},
      {"GIVE [Time.Cancel(3.0), Time.Cancel(999), Time.Stop(4)]", "[NULL, NULL, NULL]"},
      {"GIVE Time.Cancel(3.5)", "error: Time.Cancel: Cancel(timer) takes what After or Every gave back"},
      {"GIVE Time.Cancel()", "error: Time.Cancel: Cancel(timer) takes what After or Every gave back"},
      {"GIVE Time.Stop(\"x\")", "error: Time.Stop: Stop(coroutine) takes what Start gave back"},
      {"GIVE Time.Start(5)", "error: Time.Start: Start(\"Method\", ...)"},
      {"GIVE Time.Warp()", "error: Time.Warp: unknown member `Warp`"},
      // Diagram.
      {"GIVE Diagram.Emit(5)", "error: Diagram.Emit: Emit(\"EventName\"[, value])"},
      {"GIVE Diagram.Emit(\"e\", [1, 2])", "error: Diagram.Emit: this value can't be sent to a diagram"},
      {"GIVE Diagram.Emit(\"hit\", 5, 6)", "NULL"},
      {"GIVE Diagram.Send()", "error: Diagram.Send: unknown module `Diagram`"},
      {"GIVE h.Emit(\"ping\")", "NULL", "Diagram"},
      // Modules this build does not serve yet, and handles without a module.
      {"GIVE Collider.Size()", "error: Collider.Size: this object has no Collider"},
      {"GIVE h.Spawn()", "error: Particles.Spawn: unknown module `Particles`", "Particles"},
      // Feature handles on component kinds.
      {"GIVE h.Position", "(1.0, 2.0, 3.0)"},
      {"h.Position: VECTOR(4, 5, 6)\nGIVE Scene.Position(id)", "(4.0, 5.0, 6.0)"},
      {"h.Enabled: FALSE\nGIVE h.Enabled",
       "error: Transform.Enabled: Transform can't be switched off; use "
       "BeActive(FALSE) for the whole object"},
      {"h.Enabled: FALSE\nGIVE h.Enabled",
       "error: Entity.Enabled: Entity can't be switched off; use "
       "BeActive(FALSE) for the whole object",
       "Entity"},
      {"GIVE h.Enabled", "TRUE", "Model"},
      {"h.Enabled: 0\nGIVE h.Enabled", "FALSE", "Model"},
      {"h.Enabled: TRUE\nGIVE h.Enabled", "error: Camera.Enabled: no Camera", "Camera"},
      {"h.Enabled: FALSE\nh.Enabled: \"\"\nGIVE h.Enabled", "FALSE", "Physics"},
      {"GIVE h.Position", "error: Transform.Position: that object no longer exists", "Transform", Target::Dead},
      {"GIVE h.Enabled", "error: Model.Enabled: that object no longer exists", "Model", Target::Dead},
      // Handles on other objects' scripts.
      {"GIVE [h.Hp, h.Hit(2), h.Hp]", "[5, 3, 3]", "Script"},
      {"GIVE h.Hp", "3", "target"},
      {"h.Hp: 9\nGIVE h.Hp", "9", "Target"},
      {"h.Hp: \"x\"\nGIVE h.Hp", "error: Target.Hp: Hp is INTEGER but got STRING", "Target"},
      {"GIVE h.Hit", "error: Target.Hit: `Hit` is a method; call it with Hit(...)", "Target"},
      {"GIVE h.Nope", "error: Target.Nope: `Target` has no field `Nope`", "Target"},
      {"GIVE h.Hp", "error: Enemy.Hp: other has no Enemy script", "Enemy"},
      {"GIVE h.Hp", "error: Script.Hp: bare has no Script script", "Script", Target::Bare},
      {"GIVE h.Run()",
       "error: Script.Run: this is the script that's running; use its fields and methods directly instead of "
       "through GetFeature",
       "Script", Target::Self},
      {"GIVE h.Enabled", "TRUE", "Script"},
  };
  for (const StatementRow& row : rows) EXPECT_EQ(run(row), row.expected) << row.body << " [" << row.kind << "]";

  // What the rows left behind.
  EXPECT_FALSE(app.world.has<zem_scene::Name>(self));
  // A row switched Model off as well, yet only Physics is expected here, so a switched-off Model
  // isn't recorded in this list.
  auto disabled = app.world.get<zem_gamesys::DisabledFeatures>(other);
  ASSERT_TRUE(disabled);
  EXPECT_THAT(disabled->names, ElementsAre("Physics"));
  auto events = app.world.resource<zem_gamesys::bridge::EmittedEvents>()->events;
  // Two of the Emit rows succeeded, "hit" and "ping". Those with a number for a name or a list for
  // a value failed and must leave no event. The indexing below needs both entries, hence ASSERT.
  ASSERT_EQ(events.size(), 2u);
  // "hit" was sent with 5 and 6; the first value is the payload and the 6 is dropped.
  EXPECT_EQ(events[0].payload, zem_gamesys::bridge::BridgeValue(std::int64_t{5}));
  EXPECT_EQ(events[0].sender, self);
  EXPECT_EQ(events[1].name, "ping");
  EXPECT_FALSE(events[1].payload.has_value());
  // Sent through a handle, so the sender is the handle's object, whereas a call on the Diagram
  // module names the caller.
  EXPECT_EQ(events[1].sender, other);
  EXPECT_EQ(lines(fmt::format("{}", self)).back(), "a 3 TRUE");
  // The Load, LoadAdditive and Unload rows were refused for their arguments, and a refused call
  // must queue nothing.
  EXPECT_TRUE(app.world.resource<zem_gamesys::scenes::SceneRequests>()->queue.empty());
}

// Access through a "Script" handle depends on the target's entry in "instances": absent, marked
// failed, or no table at all. Each case has its own error.
TEST_F(StatementFixture, ScriptHandlesReportBusyAndStoppedScripts) {
  // The other script is out of the table while it runs (it is the caller).
  auto node = instances.extract(other);
  // "other" still has its Script component, which is why the error isn't "has no Script script".
  EXPECT_EQ(run({"GIVE h.Hit(1)", "", "Script"}),
            "error: Script.Hit: other's Script script is busy (it's the one calling you) or hasn't started yet");
  node.mapped().failed = true;
  instances.insert(std::move(node));
  EXPECT_EQ(run({"GIVE h.Hit(1)", "", "Script"}), "error: Script.Hit: other's script stopped after an error");
  host::ScriptHost no_table(app.world, self, &resources, nullptr);
  auto handle = value::make_rc<value::FeatureHandle>(zem_x::SharedText("Script"), host::entity_id(other));
  EXPECT_EQ(no_table.get_script_field(*handle, "Hp").error(), "scripts aren't reachable here");
}

TEST_F(StatementFixture, ModuleNamesAreExact) {
  host::ScriptHost h(app.world, self, &resources, nullptr);
  for (std::string_view name : host::kModuleNames) EXPECT_TRUE(h.is_module(name)) << name;
  EXPECT_FALSE(h.is_module("transform"));
  EXPECT_FALSE(h.is_module("Math"));
  EXPECT_EQ(h.call_module("Nothing", "Go", {}).error(), "unknown module `Nothing`");
  EXPECT_EQ(h.call_object("Spin", {}).error(), "unknown feature function Spin");
  // The host was made while "self" was alive, so the check for a living caller has to happen at
  // call time.
  zem_scene::despawn_recursive(app.world, self);
  EXPECT_EQ(h.call_module("Entity", "Id", {}).error(), "that object no longer exists");
}

TEST_F(StatementFixture, TimeScaleRefusesNonFiniteNumbers) {
  host::ScriptHost h(app.world, self, &resources, nullptr);
  // 1e300 is finite as a double but too large for a float, so a finiteness check on the double
  // alone would let it through.
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300}) {
    XValue arg[1] = {XValue::number(bad)};
    EXPECT_EQ(h.call_module("Time", "SetScale", arg).error(), "SetScale(scale) expects a finite number");
  }
  EXPECT_EQ(app.world.resource<zem_core::Time>()->time_scale, 1.0f);
}

// After, Start and Every draw from the same counter, so three calls in a row give a, a + 1 and a +
// 2. A timer and a coroutine made here can't end up with the same id.
TEST_F(StatementFixture, TimerAndCoroutineIdsComeFromOneCounter) {
  host::ScriptHost h(app.world, self, &resources, nullptr);
  XValue after[2] = {XValue::number(0.5), XValue::string("M")};
  XValue start[1] = {XValue::string("C")};
  std::int64_t a = h.call_module("Time", "After", after)->as_integer();
  std::int64_t b = h.call_module("Time", "Start", start)->as_integer();
  std::int64_t c = h.call_module("Time", "Every", after)->as_integer();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  // The commands stay queued since nothing applies them here, and they keep the order of the
  // calls: index 2 is the one from Every.
  ASSERT_EQ(h.commands.size(), 3u);
  const auto& every = std::get<effect::AddTimer>(h.commands[2]).timer;
  EXPECT_EQ(every.interval, std::optional<double>(0.5));
  // Through a handle of another object, timers are refused.
  auto handle = value::make_rc<value::FeatureHandle>(zem_x::SharedText("Transform"), host::entity_id(other));
  // dispatch takes the object as its first argument; "other" isn't the host's own "self", and
  // timers and coroutines name methods of the running script.
  EXPECT_EQ(h.dispatch(other, "Time", "After", after).error(), "timers call this script's own methods");
  EXPECT_EQ(h.dispatch(other, "Time", "Start", start).error(), "coroutines run this script's own methods");
  (void)handle;
}

TEST(Conversions, LayerMasksColoursAndBridgeValues) {
  using host::to_layer_mask;
  XValue forty = XValue::integer(40), minus = XValue::integer(-3), half = XValue::number(2.5);
  XValue empty = value::value_list({}), list = value::value_list({XValue::integer(1), XValue::number(3.0)});
  // A missing argument means every layer, whereas the empty list below means none.
  EXPECT_EQ(*to_layer_mask(nullptr), 0xffffffffu);
  // Layer numbers are clamped to 0-31: 40 becomes bit 31, and -3 becomes bit 0, which is the mask
  // 1.
  EXPECT_EQ(*to_layer_mask(&forty), 1u << 31);
  EXPECT_EQ(*to_layer_mask(&minus), 1u);
  EXPECT_EQ(*to_layer_mask(&empty), 0u);
  // Layers 1 and 3 set bits 1 and 3, so 2 + 8 = 10. The whole number 3.0 is accepted where 2.5 is
  // refused.
  EXPECT_EQ(*to_layer_mask(&list), 0b1010u);
  EXPECT_EQ(to_layer_mask(&half).error(), "layers are numbers 0-31");

  XValue v = XValue::vector(1, 2, 3);
  XValue a = XValue::number(0.5);
  XValue colour_args[2] = {v, a};
  EXPECT_EQ(*host::to_colour(colour_args), glm::vec4(1, 2, 3, 0.5f));
  XValue wrong[2] = {a, a};
  EXPECT_EQ(host::to_colour(wrong).error(), "expected (r, g, b), (r, g, b, a) or a VECTOR");

  using zem_gamesys::bridge::BridgeValue;
  const std::vector<BridgeValue> values = {BridgeValue(true),
                                           BridgeValue(std::int64_t{-4}),
                                           BridgeValue(2.5),
                                           BridgeValue(std::string("t")),
                                           BridgeValue(glm::vec3(1, 2, 3)),
                                           BridgeValue(glm::vec4(0.25f, 0.5f, 0.75f, 1.0f)),
                                           BridgeValue(std::optional<Entity>(Entity{3, 2}))};
  for (const auto& b : values) {
    auto back = host::to_bridge(host::from_bridge(b));
    if (std::holds_alternative<std::optional<Entity>>(b)) {
      // Entities cross as INTEGER ids and come back as integers.
      EXPECT_EQ(back, BridgeValue(host::entity_id(Entity{3, 2})));
    } else {
      EXPECT_EQ(back, b);
    }
  }
  // An absent entity becomes NULL, and NULL has no bridge form, so this value can't make the round
  // trip and stays out of the table.
  EXPECT_EQ(host::from_bridge(BridgeValue(std::optional<Entity>())).kind(), value::ValueKind::Null);
  EXPECT_FALSE(host::to_bridge(XValue::null()).has_value());
  // Four items as in a colour, but one is a STRING, so the conversion must refuse the list as a
  // whole.
  EXPECT_FALSE(host::to_bridge(value::value_list({XValue::integer(1), XValue::string("x"), a, a})).has_value());
}

}  // namespace
}  // namespace zem_script::testing
