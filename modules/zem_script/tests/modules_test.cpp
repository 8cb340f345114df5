// The gameplay host modules, statement by statement: each row runs on one
// object of a small scene and gives its result (as DISPLAY shows it) or the
// exact error text. Rows run in order, so later rows see earlier changes;
// the state they leave is checked after each table.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

#include "fixture.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
namespace gs = zem_gamesys;

// Picks the object a row runs on. Full carries the components the module calls work on, so its
// rows reach the setters and argument checks; Bare carries none of those, so its rows show what a
// call gives when its component is absent.
enum class On { Full, Bare };

struct Row {
  // Braced initialisers depend on the order of these three fields. A body may hold several
  // statements split by \n, in which case the value compared is the one its GIVE hands back.
  On on;
  std::string body;
  std::string expected;
};

// GoogleTest builds a new fixture for each test, so changes carry from one row to the next within
// a table but not from one TEST_F to another. A test may therefore remove resources without
// putting them back.
class ModuleFixture : public ScriptFixture {
protected:
  ModuleFixture() {
    full = spawn("full", "", glm::vec3(1, 2, 3));
    app.world.insert(full, gs::physics::Collider{});
    app.world.insert(full, gs::physics::RigidBody{});
    // Audio.Clip later gives this path back, which shows that the refused SetClip(5) has not
    // replaced it.
    app.world.insert(full, gs::audio::AudioSource{"sounds/a.wav"});
    // Three points, the count that Path.Points() must give.
    app.world.insert(full, gs::physics::PathFollow{{glm::vec3(0), glm::vec3(1), glm::vec3(2)}});
    app.world.insert(full, gs::Sprite{});
    app.world.insert(full, gs::Model{});
    app.world.insert(full, gs::Light{});
    app.world.insert(full, gs::Camera{});
    bare = spawn("bare", "");
    // Brings the world transforms in line with the positions just spawned, before a script or a
    // camera conversion runs.
    zem_scene::propagate_transforms(app.world);
  }

  // Uses EXPECT, not ASSERT, so the table runs to its end after a mismatch. As rows build on each
  // other, one wrong row can make later ones fail too: read the first failure first. The body is
  // printed to tell which row it was.
  void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(run_as(row.on == On::Full ? full : bare, row.body), row.expected) << row.body;
  }

  Entity full, bare;
};

// On an object without a body, Velocity gives NULL while Mass is an error. For Collider, the
// missing component is reported before the unknown member: Foo on Bare names the Collider, Foo on
// Full names the member. Keep that order of checks when changing the dispatch, as the texts are
// compared exactly.
TEST_F(ModuleFixture, PhysicsTerrainAndCollider) {
  // Setters bring out-of-range numbers into range instead of refusing them: mass 0 becomes 0.001,
  // layer 40 becomes 31 and -5 becomes 0, bounciness 2 becomes 1 and friction -1 becomes 0. Wrong
  // types are errors, and so is layer 2.5, though 3.0 passes because it is whole. Mass reads back
  // as 0.0010000000474974513 since the component holds a float, which DISPLAY shows widened to a
  // double. SetKind ignores case, so "STATIC" is stored as Static.
  run_rows({
      {On::Bare, "GIVE Physics.Velocity()", "NULL"},
      {On::Bare, "GIVE Physics.Mass()", "error: Physics.Mass: this object has no Physics body"},
      {On::Full, "GIVE [Physics.Kind(), Physics.Mass(), Physics.GravityScale()]", R"(["Dynamic", 1.0, 1.0])"},
      {On::Full, "Physics.SetKind(\"STATIC\")\nGIVE Physics.Kind()", "Static"},
      {On::Full, "GIVE Physics.SetKind(\"rock\")",
       R"(error: Physics.SetKind: Kind is "Dynamic", "Kinematic" or "Static")"},
      {On::Full, "GIVE Physics.SetKind(3)", R"(error: Physics.SetKind: Kind is "Dynamic", "Kinematic" or "Static")"},
      {On::Full, "Physics.SetMass(0)\nGIVE Physics.Mass()", "0.0010000000474974513"},
      {On::Full, "Physics.SetGravityScale(-1)\nGIVE Physics.GravityScale()", "-1.0"},
      {On::Full, "GIVE Physics.SetMass(\"x\")", "error: Physics.SetMass: the mass must be a number"},
      {On::Full, "Physics.SetGravity(0, -5, 0)\nGIVE Physics.Gravity()", "(0.0, -5.0, 0.0)"},
      {On::Full, "GIVE Physics.SetVelocity(\"x\")", "error: Physics.SetVelocity: expected a VECTOR or (x, y, z)"},
      {On::Full, "GIVE Physics.Raycast(VECTOR(0, 0, 0))",
       "error: Physics.Raycast: Raycast(VECTOR origin, VECTOR direction[, FLOAT max])"},
      {On::Full, "GIVE Physics.Raycast(1, VECTOR(0, 0, 0))",
       "error: Physics.Raycast: Raycast(VECTOR origin, VECTOR direction[, FLOAT max])"},
      {On::Full, "GIVE Physics.Raycast(VECTOR(0, 0, 0), VECTOR(0, -1, 0), \"far\")",
       "error: Physics.Raycast: maxDistance must be a number, got STRING"},
      {On::Full, "GIVE Physics.Raycast(VECTOR(0, 0, 0), VECTOR(0, 0, 0))",
       "error: Physics.Raycast: the ray direction (0, 0, 0) has no direction: it must be a non-zero, finite vector"},
      {On::Full, "GIVE Physics.Raycast(VECTOR(0, 0, 0), 1, 5, 0)",
       "error: Physics.Raycast: the direction must be a VECTOR"},
      {On::Full, "GIVE Physics.Raycast(VECTOR(0, 0, 0), VECTOR(0, 1, 0), 5, 2.5)",
       "error: Physics.Raycast: layers are numbers 0-31"},
      {On::Full, "GIVE Physics.SweepSphere(VECTOR(0, 0, 0), VECTOR(1, 0, 0), \"r\")",
       "error: Physics.SweepSphere: the radius must be a number"},
      {On::Full, "GIVE Physics.SweepSphere(VECTOR(0, 0, 0), VECTOR(0, 0, 0), 1)",
       "error: Physics.SweepSphere: the ray direction (0, 0, 0) has no direction: it must be a non-zero, finite "
       "vector"},
      {On::Full, "GIVE Physics.FindNear(1, 2)", "error: Physics.FindNear: the center must be a VECTOR"},
      {On::Full, "GIVE Physics.Touching()", "error: Physics.Touching: Touching(id)"},
      {On::Full, "GIVE Physics.Touching(999)", "error: Physics.Touching: entity 999 does not exist"},
      {On::Full, "GIVE Physics.Contacts()", "[]"},
      {On::Full, "GIVE Physics.Fly()", "error: Physics.Fly: unknown member `Fly`"},
      {On::Full, "GIVE Terrain.HeightAt(0, 0)", "NULL"},
      {On::Full, "GIVE Terrain.HeightAt(1)", "error: Terrain.HeightAt: HeightAt(x, z)"},
      {On::Full, "GIVE Terrain.Dig()", "error: Terrain.Dig: unknown member `Dig`"},
      {On::Bare, "GIVE Collider.Foo()", "error: Collider.Foo: this object has no Collider"},
      {On::Full, "GIVE Collider.Foo()", "error: Collider.Foo: unknown member `Foo`"},
      {On::Full, "Collider.SetLayer(40)\nGIVE Collider.Layer()", "31"},
      {On::Full, "Collider.SetLayer(-5)\nGIVE Collider.Layer()", "0"},
      {On::Full, "Collider.SetLayer(3.0)\nGIVE Collider.Layer()", "3"},
      {On::Full, "GIVE Collider.SetLayer(2.5)", "error: Collider.SetLayer: SetLayer(0-31)"},
      {On::Full, "GIVE Collider.SetLayer(\"x\")", "error: Collider.SetLayer: SetLayer(0-31)"},
      {On::Full, "Collider.SetTrigger(\"yes\")\nGIVE Collider.Trigger()", "TRUE"},
      {On::Full, "Collider.SetTrigger()\nGIVE Collider.Trigger()", "FALSE"},
      {On::Full,
       "Collider.SetBounciness(2)\nCollider.SetFriction(-1)\nGIVE [Collider.Bounciness(), Collider.Friction()]",
       "[1.0, 0.0]"},
      {On::Full, "GIVE Collider.SetFriction()", "error: Collider.SetFriction: friction must be a number"},
  });
  // Reads the components straight from the world, so a setter and getter that were wrong in the
  // same way would still be caught.
  auto body = app.world.get<gs::physics::RigidBody>(full);
  // Still Static: the later SetKind("rock") and SetKind(3) failed without touching the kind.
  EXPECT_EQ(body->kind, gs::physics::BodyKind::Static);
  EXPECT_EQ(body->mass, 0.001f);
  EXPECT_EQ(body->gravity_scale, -1.0f);
  auto collider = app.world.get<gs::physics::Collider>(full);
  // The 3 comes from SetLayer(3.0), the last accepted call; the refused 2.5 and "x" after it
  // changed nothing.
  EXPECT_EQ(collider->layer, 3);
  // SetTrigger("yes") turned it on, then SetTrigger() without an argument turned it off.
  EXPECT_FALSE(collider->trigger);
}

// Stop and Playing answer on an object without an Audio Source, while Play and even an unknown
// member report the missing source. Model has two texts for a missing component: Play says "this
// object has no Model", SetColor and the unknown Wave say "entity has no model".
TEST_F(ModuleFixture, AudioPathSpriteAndModel) {
  // Lower limits are applied as values are set: volume -2 becomes 0, pitch 0 becomes 0.01 (shown
  // as a widened float), animation speed -2 becomes 0. Path speed has no such limit and keeps -1.
  // Model.Play() without a name leaves the animation name empty yet still counts as playing.
  // SetColor(VECTOR, 0.5) takes its alpha from the second argument, while Sprite.SetColor with
  // three numbers gets alpha 1.
  run_rows({
      {On::Bare, "GIVE Audio.Play()", "error: Audio.Play: this object has no Audio Source"},
      {On::Bare, "GIVE Audio.Hum()", "error: Audio.Hum: this object has no Audio Source"},
      {On::Bare, "GIVE [Audio.Stop(), Audio.Playing()]", "[NULL, FALSE]"},
      {On::Full, "GIVE Audio.Hum()", "error: Audio.Hum: unknown member `Hum`"},
      {On::Full, "Audio.SetVolume(-2)\nAudio.SetPitch(0)\nGIVE [Audio.Volume(), Audio.Pitch()]",
       "[0.0, 0.009999999776482582]"},
      {On::Full, "GIVE Audio.SetVolume()", "error: Audio.SetVolume: SetVolume(volume)"},
      {On::Full, "GIVE Audio.SetPitch(\"x\")", "error: Audio.SetPitch: pitch must be a number, got STRING"},
      {On::Full, "Audio.SetLoop(1)\nGIVE Audio.Clip()", "sounds/a.wav"},
      {On::Full, "GIVE Audio.SetClip(5)", "error: Audio.SetClip: SetClip(\"sounds/file.wav\")"},
      {On::Full, "GIVE Audio.PlaySound(5)", "error: Audio.PlaySound: PlaySound(\"sounds/file.wav\", volume, pitch)"},
      {On::Full, "Audio.PlaySound(\"sounds/hit.wav\", 0.5)\nGIVE Audio.Play()", "NULL"},
      {On::Full, "GIVE Audio.StopAll()", "NULL"},
      {On::Bare, "GIVE Path.Play()", "error: Path.Play: entity has no sketched path"},
      {On::Full, "Path.Pause()\nGIVE Path.Playing()", "FALSE"},
      {On::Full, "Path.SetSpeed(-1)\nPath.Play()\nGIVE [Path.Playing(), Path.Speed(), Path.Points()]",
       "[TRUE, -1.0, 3]"},
      {On::Full, "GIVE Path.SetSpeed()", "error: Path.SetSpeed: SetSpeed(speed)"},
      {On::Full, "GIVE Path.Jump()", "error: Path.Jump: unknown member `Jump`"},
      {On::Bare, "GIVE Sprite.Color()", "error: Sprite.Color: entity has no sprite"},
      {On::Full, "Sprite.SetSize(2, 3)\nSprite.SetColor(1, 0, 0.5)\nGIVE Sprite.Color()", "[1.0, 0.0, 0.5, 1.0]"},
      {On::Full, "GIVE Sprite.SetSize(2)", "error: Sprite.SetSize: expected a VECTOR or (x, y, z)"},
      {On::Full, "GIVE Sprite.SetColor(\"red\")",
       "error: Sprite.SetColor: expected (r, g, b), (r, g, b, a) or a VECTOR"},
      {On::Full, "Sprite.SetFlipX(TRUE)\nSprite.SetFlipX()\nSprite.SetFlipY(1)\nGIVE Sprite.SetVisible(0)", "NULL"},
      {On::Bare, "GIVE Model.Play()", "error: Model.Play: this object has no Model"},
      {On::Bare, "GIVE Model.SetColor(1, 0, 0)", "error: Model.SetColor: entity has no model"},
      {On::Bare, "GIVE Model.Wave()", "error: Model.Wave: entity has no model"},
      {On::Full, "GIVE Model.AnimationTime()", "0.0"},
      {On::Full, "Model.Play()\nGIVE [Model.Animation(), Model.Playing(), Model.AnimationTime()]",
       R"(["", TRUE, 0.0])"},
      {On::Full, "Model.Play(\"Run\")\nModel.SetAnimationTime(-1)\nGIVE Model.Animation()", "Run"},
      {On::Full, "Model.Pause()\nModel.SetAnimationSpeed(-2)\nGIVE [Model.Playing(), Model.AnimationSpeed()]",
       "[FALSE, 0.0]"},
      {On::Full, "GIVE Model.SetAnimationSpeed(\"x\")", "error: Model.SetAnimationSpeed: the speed must be a number"},
      {On::Full, "Model.SetLoop()\nModel.SetVisible()\nGIVE [Model.Loop(), Model.Visible()]", "[FALSE, FALSE]"},
      {On::Full, "Model.SetColor(VECTOR(1, 0, 0), 0.5)\nGIVE Model.Color()", "[1.0, 0.0, 0.0, 0.5]"},
      {On::Full, "GIVE Model.Wave()", "error: Model.Wave: unknown member `Wave`"},
  });
  auto source = app.world.get<gs::audio::AudioSource>(full);
  // SetLoop(1) leaves looping off: the number 1 does not count as TRUE here, although
  // Sprite.SetFlipY(1) below does turn its flag on.
  EXPECT_FALSE(source->looping);
  // Audio calls append commands to this queue, and it keeps them from row to row, so its order is
  // the order of the calls. The auto makes a copy of the list.
  auto sounds = app.world.resource<gs::audio::SoundCommands>()->commands;
  // One command each from Stop on Bare, PlaySound, Play and StopAll. Playing is a question and
  // queues nothing, and neither do the calls that end in an error, such as Play on Bare or
  // PlaySound(5).
  ASSERT_EQ(sounds.size(), 4u);
  // Stop is queued for Bare even though it has no Audio Source.
  EXPECT_EQ(sounds[0], gs::audio::SoundCommand(gs::audio::StopSource{bare}));
  // Not spatial: the one-shot sound is unplaced, at volume 0.5 and pitch 1.
  EXPECT_EQ(sounds[1], gs::audio::SoundCommand(gs::audio::PlayFile{"sounds/hit.wav", std::nullopt, 1, 20, 0.5f, 1}));
  // The row that calls PlaySound and then Play queues two commands, in statement order.
  EXPECT_EQ(sounds[2], gs::audio::SoundCommand(gs::audio::PlaySource{full}));
  EXPECT_EQ(sounds[3], gs::audio::SoundCommand(gs::audio::StopAll{}));
  auto sprite = app.world.get<gs::Sprite>(full);
  EXPECT_EQ(sprite->size, glm::vec2(2, 3));
  // SetFlipX(TRUE) was followed by SetFlipX(), and a missing argument counts as FALSE for this
  // setter.
  EXPECT_FALSE(sprite->flip_x);
  EXPECT_TRUE(sprite->flip_y);
  EXPECT_FALSE(sprite->visible);
  auto model = app.world.get<gs::Model>(full);
  // The clock is optional, so this checks that it holds a value as well as that the value is 0:
  // SetAnimationTime(-1) was raised to 0 and then stored.
  EXPECT_EQ(model->clock, std::optional<double>(0.0));
}

// The same PlaySound call as in the table above, now on a source marked spatial. The command must
// carry the object's position, where the table's one-shot carried none.
TEST_F(ModuleFixture, SpatialSoundsArePlacedAtTheObject) {
  app.world.get_mut<gs::audio::AudioSource>(full)->spatial = true;
  EXPECT_EQ(run_as(full, "GIVE Audio.PlaySound(\"sounds/hit.wav\")"), "NULL");
  auto sounds = app.world.resource<gs::audio::SoundCommands>()->commands;
  ASSERT_EQ(sounds.size(), 1u);
  // (1, 2, 3) is where the fixture spawned Full. std::get throws if the command is of another
  // kind, which fails the test.
  EXPECT_EQ(std::get<gs::audio::PlayFile>(sounds[0]).position, std::optional<glm::vec3>(glm::vec3(1, 2, 3)));
  // With the queue gone a call that would add to it is an error, even Stop, which needs no Audio
  // Source on its object.
  app.world.remove_resource<gs::audio::SoundCommands>();
  EXPECT_EQ(run_as(full, "GIVE Audio.Stop()"), "error: Audio.Stop: audio is not available");
}

// Camera calls settle which camera they use before they look at their arguments: SetSize("x")
// complains about the perspective projection, and WorldToScreen("x") about the lack of an active
// camera. Full has a camera of its own, so ScreenToRay(5) gets past that step even while its
// camera is inactive, and fails on the argument.
TEST_F(ModuleFixture, LightAndCamera) {
  // SetColor drops a fourth number, so the colour reads back as a VECTOR of three.
  // SetCastShadows() without an argument means TRUE, unlike SetTrigger() or SetVisible().
  // SetSoftShadows(TRUE, "big") fails on the size after the flag is already set, which is why the
  // next row reads TRUE where the one before read FALSE. Technique names match regardless of case
  // and spaces: "ray traced" is RayTraced. The field of view stays within 1 to 179 degrees.
  run_rows({
      {On::Bare, "GIVE Light.Color()", "error: Light.Color: this object has no Light"},
      {On::Full, "GIVE Light.Glow()", "error: Light.Glow: unknown member `Glow`"},
      {On::Full, "Light.SetColor(1, 0, 0, 0.5)\nGIVE Light.Color()", "(1.0, 0.0, 0.0)"},
      {On::Full,
       "Light.SetBrightness(-3)\nLight.SetShadowIntensity(1.5)\nGIVE [Light.Brightness(), "
       "Light.ShadowIntensity()]",
       "[0.0, 1.0]"},
      {On::Full, "Light.SetCastShadows(FALSE)\nLight.SetCastShadows()\nGIVE Light.CastShadows()", "TRUE"},
      {On::Full, "Light.SetSoftShadows(FALSE, 2)\nGIVE Light.SoftShadows()", "FALSE"},
      {On::Full, "GIVE Light.SetSoftShadows(TRUE, \"big\")",
       "error: Light.SetSoftShadows: light size must be a number"},
      {On::Full, "GIVE Light.SoftShadows()", "TRUE"},
      {On::Full,
       "Light.SetSoftShadows(TRUE, -1)\nLight.SetShadowTechnique(\"ray traced\")\nGIVE "
       "Light.ShadowTechnique()",
       "RayTraced"},
      {On::Full, "GIVE Light.SetShadowTechnique(\"fuzzy\")",
       "error: Light.SetShadowTechnique: unknown shadow technique \"fuzzy\""},
      {On::Full, "GIVE Light.SetShadowTechnique()",
       R"(error: Light.SetShadowTechnique: SetShadowTechnique("Inherit" | "Disabled" | "ShadowMap" | "Volume" | "RayTraced"))"},
      {On::Full, "GIVE Light.SetBrightness(\"x\")", "error: Light.SetBrightness: brightness must be a number"},
      {On::Bare, "GIVE Camera.Size()", "error: Camera.Size: this object has no Camera"},
      {On::Full, "GIVE Camera.Zoom()", "error: Camera.Zoom: unknown member `Zoom`"},
      {On::Full, "GIVE Camera.Size()",
       "error: Camera.Size: this camera is perspective; use FieldOfView / SetFieldOfView"},
      {On::Full, "GIVE Camera.SetSize(\"x\")",
       "error: Camera.SetSize: this camera is perspective; use FieldOfView / SetFieldOfView"},
      {On::Full, "Camera.SetFieldOfView(0)\nGIVE Camera.FieldOfView()", "1.0"},
      {On::Full, "Camera.SetFieldOfView(500)\nGIVE Camera.FieldOfView()", "179.0"},
      {On::Full, "GIVE Camera.SetFieldOfView()", "error: Camera.SetFieldOfView: the field of view must be a number"},
      {On::Full, "GIVE [Camera.Active(), Camera.MakeActive(), Camera.Active()]", "[TRUE, NULL, TRUE]"},
      {On::Bare, "GIVE [Camera.Active(), Camera.MakeActive()]", "[FALSE, NULL]"},
      {On::Bare, "GIVE Camera.WorldToScreen(\"x\")", "error: Camera.WorldToScreen: there's no active camera"},
      {On::Full, "GIVE Camera.ScreenToRay(5)", "error: Camera.ScreenToRay: the screen position must be a VECTOR"},
  });
  auto light = app.world.get<gs::Light>(full);
  // The size -1 from the last SetSoftShadows is held as 0.
  EXPECT_EQ(light->shadow.soft.light_size, 0.0f);
  EXPECT_EQ(light->shadow.technique, gs::ShadowTechnique::RayTraced);
  // Bare called MakeActive without having a Camera; the call gave NULL and still took the active
  // flag from Full. That is what leaves no active camera for the WorldToScreen row.
  EXPECT_FALSE(app.world.get<gs::Camera>(full)->active);
}

// First pins one point to known pixels, then checks that ScreenToRay and WorldToScreen undo each
// other. The fixed point is needed because two conversions that were wrong in matching ways would
// still pass a round trip.
TEST_F(ModuleFixture, ScreenConversionsOfPerspectiveAndOrthographicCameras) {
  // Without Input the view is 1280 x 720: straight ahead is its centre.
  app.world.remove_resource<zem_input::Input>();
  // The camera sits at (1, 2, 3) looking along -z, so (1, 2, -7) is 10 units ahead: the centre
  // pixel (640, 360), with the distance 10 as the third component.
  EXPECT_EQ(run_as(full, "GIVE Camera.WorldToScreen(VECTOR(1, 2, -7))"), "(640.0, 360.0, 10.0)");
  for (bool ortho : {false, true}) {
    // The second pass changes the projection on the same camera, so perspective has to come first.
    if (ortho) app.world.get_mut<gs::Camera>(full)->projection = gs::Orthographic{8.0f, 0.05f, 100.0f};
    // Turned about three axes, so that a swapped axis or a wrong sign cannot hide behind a camera
    // aligned with the world.
    app.world.get_mut<zem_scene::Transform>(full)->rotation = euler_degrees_to_quat(glm::vec3(10, 30, 5));
    // A corner, a point low on the left and one near the top right edge, so both halves of each
    // screen axis are covered.
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{100.0, 650.0}, std::pair{1279.0, 3.0}}) {
      // Takes the point 5 units along the ray through a pixel and projects it again. Wherever a
      // point lies on that ray, it must land on the pixel the ray came from.
      std::string body = fmt::format(
          "ANY r: Camera.ScreenToRay(VECTOR({}, {}, 0))\nGIVE Camera.WorldToScreen(r.Origin + r.Direction * 5)", x, y);
      std::string out = run_as(bare, body);  // the active camera serves an object without one
      double sx = 0, sy = 0, depth = 0;
      // Reads the displayed VECTOR back into numbers. An error text does not start with a bracket,
      // so sscanf matches nothing and the test stops here, printing the text.
      ASSERT_EQ(std::sscanf(out.c_str(), "(%lf, %lf, %lf)", &sx, &sy, &depth), 3) << out;
      EXPECT_NEAR(sx, x, 1e-2) << ortho;
      EXPECT_NEAR(sy, y, 1e-2) << ortho;
      // The third component is the depth, and the point must lie in front of the camera. A point
      // mirrored behind it could share the same pixel.
      EXPECT_GT(depth, 0.0);
    }
  }
}

// Key names are normalised, so "d" and "KeyD" are one key, and Bound gives the short forms. The
// inputs set up first feed the rows below.
TEST_F(ModuleFixture, InputModule) {
  {
    // The inner block ends this mutable handle before a script reaches the same resource.
    auto input = app.world.resource_mut<zem_input::Input>();
    zem_input::key_pressed_event(*input, "KeyD");
    // The stick's other axis is left unset and must read as 0, so Stick("Right") gives (0.5, 0,
    // 0).
    input->analog.insert_or_assign("rightx", 0.5f);
    input->analog.insert_or_assign("lefttrigger", 0.25f);
    input->viewport_size = glm::vec2(800, 600);
  }
  // Axis("a", "d") is 1 because the positive key alone is down. Bind accepts keys singly or in a
  // list and flattens them in order; binding "Jump" again replaces the three keys with "x".
  // Trigger(3) reads the left trigger, 0.25, as its argument is no name, and Bound(3) gives an
  // empty list rather than an error. LockMouse() locks, LockMouse(0) unlocks.
  run_rows({
      {On::Bare, "GIVE [Input.Down(\"d\"), Input.Pressed(\"KeyD\"), Input.Released(\"d\")]", "[TRUE, TRUE, FALSE]"},
      {On::Bare, "GIVE Input.Down(5)", R"(error: Input.Down: Down("Key") expects a key name)"},
      {On::Bare, "GIVE Input.Axis(\"a\", \"d\")", "1.0"},
      {On::Bare, "GIVE Input.Axis(\"a\", 3)",
       R"(error: Input.Axis: Axis("Negative", "Positive") expects two key names)"},
      {On::Bare, "GIVE Input.Axis(\"a\")", R"(error: Input.Axis: Axis("Negative", "Positive") expects two key names)"},
      {On::Bare, "Input.Bind(\"Jump\", \"Space\", [\"KeyW\", \"up\"])\nGIVE Input.Bound(\"Jump\")",
       R"(["space", "w", "up"])"},
      {On::Bare, "Input.Bind(\"Jump\", \"x\")\nGIVE Input.Bound(\"Jump\")", R"(["x"])"},
      {On::Bare, "GIVE [Input.Bound(\"Never\"), Input.Unbind(\"Never\"), Input.Bound(3)]", "[[], NULL, []]"},
      {On::Bare, "GIVE Input.Bind(3)", R"(error: Input.Bind: Bind("Action", "Key", ...))"},
      {On::Bare, "GIVE Input.Unbind()", R"(error: Input.Unbind: Unbind("Action"))"},
      {On::Bare, "GIVE [Input.Stick(\"Right\"), Input.Trigger(3), Input.Stick()]",
       "[(0.5, 0.0, 0.0), 0.25, (0.0, 0.0, 0.0)]"},
      {On::Bare, "GIVE [Input.ScreenSize(), Input.TouchCount(), Input.Touches(), Input.Scroll()]",
       "[(800.0, 600.0, 0.0), 0, [], 0.0]"},
      {On::Bare, "GIVE Input.AnyPressed()", "d"},
      {On::Bare, "Input.LockMouse()\nGIVE Input.MouseLocked()", "TRUE"},
      {On::Bare, "Input.LockMouse(0)\nInput.ShowMouse(FALSE)\nGIVE Input.MouseLocked()", "FALSE"},
      {On::Bare, "GIVE Input.Shake()", "error: Input.Shake: unknown member `Shake`"},
  });
  // Left by ShowMouse(FALSE), which no getter in the table reads back.
  EXPECT_TRUE(app.world.resource<zem_input::Input>()->cursor_hide_requested);
  // Ends the frame without releasing the key. "d" no longer counts as newly pressed, so AnyPressed
  // goes from "d" to NULL.
  zem_input::input_end_frame(app.world);
  EXPECT_EQ(run_as(bare, "GIVE Input.AnyPressed()"), "NULL");
  app.world.remove_resource<zem_input::Input>();
  EXPECT_EQ(run_as(bare, "GIVE Input.ScreenSize()"), "error: Input.ScreenSize: input is not available");
}

// Interface checks the element id before the member name: Blink(5) asks for an id, Blink("x")
// reports the unknown member. The calls here record their effects in resources, which are
// inspected after the table.
TEST_F(ModuleFixture, InterfaceCinematicAndDebug) {
  // While this is off, Cinematic.Play answers with the request to install the Circuit, as
  // ResourcesMissingOrOff checks.
  app.world.resource_mut<gs::CinematicControl>()->enabled = true;
  // Playing and Current already reflect a Play made earlier in the same script, while its command
  // stays in the queue. SetText turns numbers into text. Debug.Line(..., 5) succeeds although 5
  // stands in the place of the colour.
  run_rows({
      {On::Bare, "GIVE Interface.Blink(5)", R"(error: Interface.Blink: Blink("element-id", ...))"},
      {On::Bare, "GIVE Interface.Blink(\"x\")", "error: Interface.Blink: unknown member `Blink`"},
      {On::Bare, "Interface.SetText(\"score\", 42)\nInterface.SetText(\"score\", 43)\nGIVE Interface.SetText(\"t\")",
       "NULL"},
      {On::Bare, "Interface.SetColor(\"score\", 1, 0, 0)\nGIVE Interface.SetBackground(\"score\", 2, -1, 0.5, 0)",
       "NULL"},
      {On::Bare, "GIVE Interface.SetColor(\"score\", \"red\")",
       "error: Interface.SetColor: expected (r, g, b), (r, g, b, a) or a VECTOR"},
      {On::Bare, "Interface.Hide(\"menu\")\nGIVE Interface.Show(\"hud\")", "NULL"},
      {On::Bare, "GIVE Cinematic.Play(3)", R"(error: Cinematic.Play: Play("CinematicName"))"},
      {On::Bare, "Cinematic.Play(\"Intro\")\nGIVE [Cinematic.Playing(), Cinematic.Current(), Cinematic.Shot()]",
       R"([TRUE, "Intro", 0])"},
      {On::Bare, "GIVE [Cinematic.Stop(), Cinematic.Skip(), Cinematic.Time(), Cinematic.Available()]",
       "[NULL, NULL, 0.0, TRUE]"},
      {On::Bare, "GIVE Cinematic.Rewind()", "error: Cinematic.Rewind: unknown member `Rewind`"},
      {On::Bare, "GIVE Debug.Line(1, VECTOR(0, 0, 0))", "error: Debug.Line: from must be a VECTOR"},
      {On::Bare, "GIVE Debug.Line(VECTOR(0, 0, 0), 2)", "error: Debug.Line: to must be a VECTOR"},
      {On::Bare, "GIVE Debug.Sphere(VECTOR(0, 0, 0), \"r\")", "error: Debug.Sphere: the radius must be a number"},
      {On::Bare, "GIVE Debug.Box()", "error: Debug.Box: unknown member `Box`"},
      {On::Bare, "GIVE Debug.Line(VECTOR(0, 0, 0), VECTOR(1, 0, 0), 5)", "NULL"},
      {On::Bare, "GIVE Debug.Ray(VECTOR(1, 1, 1), VECTOR(0, 2, 0), VECTOR(1, 0, 0), 2.5)", "NULL"},
      {On::Bare, "GIVE Debug.Sphere(VECTOR(0, 0, 0), 1, VECTOR(0, 0, 1), -4)", "NULL"},
  });
  auto overrides = app.world.resource<gs::InterfaceOverrides>();
  // Attributes keep the order in which they were first set, and setting one again replaces its
  // value in place: "43" took over from "42" and is still first. SetBackground's 2, -1, 0.5 and 0
  // became ff, 00, 7f and 00. The refused SetColor("red") left the earlier red as it was.
  EXPECT_THAT(overrides->attributes.at("score"),
              ElementsAre(Pair("text", "43"), Pair("color", "#ff0000ff"), Pair("background", "#ff007f00")));
  // SetText without a text stores an empty one; the entry still exists.
  EXPECT_THAT(overrides->attributes.at("t"), ElementsAre(Pair("text", "")));
  EXPECT_EQ(overrides->visibility.at("menu"), false);
  EXPECT_EQ(overrides->visibility.at("hud"), true);
  auto control = app.world.resource<gs::CinematicControl>();
  // Play, Stop and Skip. The queries add nothing, nor do Play(3) and Rewind, which fail.
  ASSERT_EQ(control->commands.size(), 3u);
  EXPECT_EQ(control->commands[0], gs::CinematicCommand(gs::PlayCinematic{"Intro"}));
  auto lines = app.world.resource<gs::DebugDraw>()->lines;
  // One line from Debug.Line, one from Debug.Ray and 72 from the sphere, drawn as three circles of
  // 24 segments. Calls that failed on an argument added none.
  ASSERT_EQ(lines.size(), 2u + 72u);
  // The third argument was 5, not a VECTOR, so the default colour is used; it is not taken as a
  // duration either, hence the expiry of 0.
  EXPECT_EQ(lines[0].color, host::kDebugLineColour);
  EXPECT_EQ(lines[0].expiry, 0.0);
  EXPECT_EQ(lines[1].start, glm::vec3(1, 1, 1));
  // Start plus direction at full length: (1, 1, 1) + (0, 2, 0). The direction is not normalised.
  EXPECT_EQ(lines[1].end, glm::vec3(1, 3, 1));
  // A colour given as a VECTOR has no alpha and gets 1.
  EXPECT_EQ(lines[1].color, glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(lines[1].expiry, 2.5);
  EXPECT_EQ(lines[2].expiry, 0.0);  // a negative duration counts as 0
  // The sphere has centre 0 and radius 1. Its circles begin at indices 2, 26 and 50, on the x, y
  // and z axis in turn, so these three checks fix both the planes and the segment count.
  EXPECT_NEAR(lines[2].start.x, 1.0f, 1e-6f);
  EXPECT_NEAR(lines[2 + 24].start.y, 1.0f, 1e-6f);
  EXPECT_NEAR(lines[2 + 48].start.z, 1.0f, 1e-6f);
}

// Covers two different states: a resource that is absent, and a CinematicControl that exists but
// is disabled. They give different texts, so the disabled case is checked before the resource is
// removed.
TEST_F(ModuleFixture, ResourcesMissingOrOff) {
  app.world.remove_resource<gs::InterfaceOverrides>();
  app.world.remove_resource<gs::DebugDraw>();
  app.world.resource_mut<gs::CinematicControl>()->enabled = false;
  // The argument is checked before the resource: Show(3) reports its usage although interfaces are
  // off. Debug.Line(1, ...) below does the same.
  EXPECT_EQ(run_as(bare, "GIVE Interface.Show(3)"), R"(error: Interface.Show: Show("element-id", ...))");
  EXPECT_EQ(run_as(bare, "GIVE Interface.Show(\"a\")"), "error: Interface.Show: interfaces are off");
  EXPECT_EQ(run_as(bare, "GIVE Debug.Line(VECTOR(0, 0, 0), VECTOR(1, 0, 0))"),
            "error: Debug.Line: debug drawing is off");
  EXPECT_EQ(run_as(bare, "GIVE Debug.Line(1, VECTOR(1, 0, 0))"), "error: Debug.Line: from must be a VECTOR");
  // The clock answers without the DebugDraw resource that the drawing calls need.
  EXPECT_EQ(run_as(bare, "GIVE Debug.Clock() >= 0"), "TRUE");
  const std::string install = "error: Cinematic.Play: install the Cinematics Circuit (Project \u2192 Circuit Manager)";
  EXPECT_EQ(run_as(bare, "GIVE Cinematic.Play(\"Intro\")"), install);
  // Here the order is the reverse of Interface and Debug: the disabled control is reported before
  // the bad argument.
  EXPECT_EQ(run_as(bare, "GIVE Cinematic.Play(3)"), install);
  // Stopping while cinematics are disabled does nothing and is no error, so cleanup code in a
  // script can call it freely.
  EXPECT_EQ(run_as(bare, "GIVE Cinematic.Stop()"), "NULL");
  app.world.remove_resource<gs::CinematicControl>();
  EXPECT_EQ(run_as(bare, "GIVE Cinematic.Available()"), "error: Cinematic.Available: cinematics are off");
  app.world.remove_resource<gs::physics::PhysicsWorld>();
  // Full still has its RigidBody; without the PhysicsWorld even Kind, which describes the body, is
  // refused.
  EXPECT_EQ(run_as(full, "GIVE Physics.Velocity()"), "error: Physics.Velocity: the physics module is not loaded");
  EXPECT_EQ(run_as(full, "GIVE Physics.Kind()"), "error: Physics.Kind: the physics module is not loaded");
}

TEST(InterfaceColour, ChannelsBecomeTwoHexDigits) {
  // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5, then 127, which is 7f.
  EXPECT_EQ(host::colour_text(glm::vec4(1, 0.5f, 0, 1)), "#ff7f00ff");
  // NaN becomes 00, 2 is limited to ff and -1 to 00. 0.999 gives 254.7, cut to 254, which is fe.
  EXPECT_EQ(host::colour_text(glm::vec4(std::nanf(""), 2, -1, 0.999f)), "#00ff00fe");
}

// Guards the line list against two ways of growing without end: lines that never expire and
// scripts that draw without pause.
TEST_F(ModuleFixture, DebugLinesAreCappedAndNaNDurationsExpire) {
  EXPECT_EQ(run_as(bare, "GIVE Debug.Line(VECTOR(0, 0, 0), VECTOR(1, 0, 0), VECTOR(1, 1, 1), FLOAT(\"nan\"))"), "NULL");
  // NaN compares false with every number, so an expiry of NaN could never be found to have passed.
  // It is stored as 0 instead.
  EXPECT_EQ(app.world.resource<gs::DebugDraw>()->lines.back().expiry, 0.0);
  // Leaves room for 10 lines, while the sphere needs 72. The list would end 62 over the limit.
  app.world.resource_mut<gs::DebugDraw>()->lines.resize(host::kMaxDebugLines - 10);
  EXPECT_EQ(run_as(bare, "GIVE Debug.Sphere(VECTOR(0, 0, 0), 1, VECTOR(0, 1, 0), 100)"), "NULL");
  auto lines = app.world.resource<gs::DebugDraw>()->lines;
  ASSERT_EQ(lines.size(), host::kMaxDebugLines);
  EXPECT_EQ(lines.back().expiry, 100.0);
  // The sphere's first line is still 72 from the end, so its lines are all there and older ones
  // gave way to them.
  EXPECT_EQ(lines[lines.size() - 72].color, glm::vec4(0, 1, 0, 1));
}

// A call site resolved to a member served by a function of its own gives
// what the module's dispatch gives for the same name and arguments: the
// same value or error text and the same change to the object, on an object
// with and without a transform and on one that no longer exists.
TEST_F(ScriptFixture, ResolvedMembersAnswerAsTheModuleDispatch) {
  using zem_x::value::XValue;
  struct Case {
    std::string_view module, member;
    std::vector<XValue> args;
  };
  // Move is given a VECTOR, then zero to four numbers, a string among numbers, and values that are
  // awkward to store: NaN, 1e300, which is beyond the range of a float, and negative zero. The
  // Time members also get arguments they do not need. Add rows here when another member gets a
  // function of its own.
  const std::vector<Case> cases = {
      {"Transform", "Move", {XValue::number(1.5), XValue::integer(-2), XValue::number(0.25)}},
      {"Transform", "Move", {XValue::vector(1, 2, 3)}},
      {"Transform", "Move", {XValue::number(4), XValue::number(5)}},
      {"Transform", "Move", {}},
      {"Transform", "Move", {XValue::number(1), XValue::number(2), XValue::number(3), XValue::number(4)}},
      {"Transform", "Move", {XValue::number(1), XValue::string("2"), XValue::number(3)}},
      {"Transform", "Move", {XValue::integer(7)}},
      {"Transform", "Move", {XValue::number(std::nan("")), XValue::number(1e300), XValue::number(-0.0)}},
      {"Time", "Delta", {}},
      {"Time", "Delta", {XValue::number(1)}},
      {"Time", "Elapsed", {}},
      {"Time", "Elapsed", {XValue::string("x")}},
  };
  // Lets time pass first, so that Delta and Elapsed have something other than a fresh clock to
  // report.
  tick(0.25f);
  // Folds a value or an error into one string, so a single comparison covers both outcomes.
  auto text = [](const zem_x::value::TextResult<XValue>& r) {
    return r ? zem_x::value::value_display(*r) : "error: " + r.error();
  };
  const Entity dead = spawn("dead", "", glm::vec3(0));
  app.world.despawn_entity(dead);
  for (const Case& c : cases) {
    // Shape 0 has a transform at (1, 2, 3), shape 1 is an entity with no components added, and
    // shape 2 no longer exists.
    for (int shape = 0; shape < 3; ++shape) {
      // Two like objects: one served through the module, one through the
      // resolved member.
      Entity pair[2];
      for (Entity& e : pair) {
        if (shape == 2) {
          // Both halves share the one dead entity, as there is nothing on it to change.
          e = dead;
        } else if (shape == 1) {
          e = app.world.spawn_entity();
        } else {
          e = spawn("mover", "", glm::vec3(1, 2, 3));
        }
      }
      host::ScriptHost general(app.world, pair[0], nullptr, nullptr);
      host::ScriptHost resolved(app.world, pair[1], nullptr, nullptr);
      const void* entry = resolved.resolve_module(c.module, c.member);
      // A null entry would mean that there is no resolved function to compare with, so it stops
      // the test rather than passing it on to call_resolved.
      ASSERT_NE(entry, nullptr) << c.module << "." << c.member;
      const std::string through_module = text(general.call_module(c.module, c.member, c.args));
      const std::string through_entry = text(resolved.call_resolved(entry, c.module, c.member, c.args));
      EXPECT_EQ(through_entry, through_module) << c.module << "." << c.member << " shape " << shape;
      // Copies, empty for the shapes without a transform. Both sides must agree on that before the
      // values are compared.
      auto a = app.world.get_cloned<zem_scene::Transform>(pair[0]);
      auto b = app.world.get_cloned<zem_scene::Transform>(pair[1]);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        // Bitwise, so NaN and negative zero compare as written.
        EXPECT_EQ(std::memcmp(&a->translation, &b->translation, sizeof(glm::vec3)), 0)
            << c.module << "." << c.member << " shape " << shape;
        // Plain comparison is enough here: the cases put NaN in the translation alone.
        EXPECT_EQ(a->rotation, b->rotation);
        EXPECT_EQ(a->scale, b->scale);
      }
    }
  }
}

}  // namespace
}  // namespace zem_script::testing
