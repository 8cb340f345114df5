/*
 * Runs the cinematics module through whole app ticks and checks what it publishes: active cameras,
 * overlay, control state and events. A test calls make_game first, since that fills the entity
 * members, then may replace director or shot settings before stepping time with tick. Requests go
 * into the control's command list or through the event bridge and queue before a tick, and their
 * effect is read from the Frame it returns. Camera poses, projections and the playback itself are
 * read from the world, which shows the state after the latest tick, not that of an earlier Frame.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "support.hpp"
#include "zem_cinematics/cinematics.hpp"
#include "zem_cinematics/module.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/input.hpp"
#include "zem_path/follow.hpp"
#include "zem_path/module.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/transform.hpp"

namespace zem_cinematics {
namespace {

using namespace testing_support;
using zem_ecs::Entity;
using zem_gamesys::CinematicControl;
using zem_gamesys::CinematicOverlay;
using zem_gamesys::bridge::EmittedEvent;
using zem_gamesys::bridge::EmittedEvents;
using zem_scene::Transform;

// Twenty ticks make one second. The frame indexes and tick counts in the tests rest on this step,
// so changing it means working them out again.
constexpr float kStep = 0.05f;

// One frame's view of what the cinematics published.
struct Frame {
  std::vector<Entity> active;  // cameras whose flag is set
  CinematicOverlay overlay;
  std::optional<std::string> current;
  std::uint64_t shot = 0;
  std::vector<std::string> events;  // "Name:payload" raised this frame
};

// A game with the gamesys resources, the cinematics module and a project
// folder; a director "Intro" with two two-second shots under it and a main
// camera that is active before the cinematic.
class CinematicGame : public testing::Test {
protected:
  zem_core::App app;
  Entity main_camera, director, shot_a, shot_b;
  // The starting poses are kept as constants so that a restored camera can be compared with them
  // exactly, without a tolerance.
  const Transform main_pose{.translation = {0.0f, 2.0f, 10.0f}};
  const Transform pose_a{.translation = {5.0f, 1.0f, 0.0f}};
  const Transform pose_b{.translation = {-5.0f, 3.0f, 2.0f}};

  void make_game(std::string_view lock, std::string_view director_json) {
    // The running test's name is passed along with the lock text, so a test can call
    // project_with_lock again with the same name to replace its own lock.
    app.world.insert_resource(zem_resource::Resources(
        project_with_lock(::testing::UnitTest::GetInstance()->current_test_info()->name(), lock)));
    zem_gamesys::install_gamesys(app);
    install_cinematics(app);
    // This is the one camera spawned active, so it is the one that must come back whenever a
    // cinematic ends.
    main_camera = spawn_camera(app.world, "Main", main_pose, 60.0f, true);
    director = zem_scene::spawn_named(app.world, "Intro", {});
    put_extra(app.world, director, "cinematic", director_json);
    shot_a = spawn_camera(app.world, "A", pose_a, 40.0f, false);
    shot_b = spawn_camera(app.world, "B", pose_b, 50.0f, false);
    for (Entity s : {shot_a, shot_b}) {
      // Two shots of two seconds give a four-second cinematic. Tests that need other timings put a
      // new record under the same key.
      put_extra(app.world, s, "cinematic_shot", R"({"duration": 2, "caption": "hello"})");
      // The largest index places each shot after the earlier children, so A plays before B, and a
      // shot added later in the same way plays after both.
      zem_scene::set_parent(app.world, s, director, 0xffffffffu);
    }
  }

  // Advances the app by one step and then takes the snapshot, so the Frame holds the state at the
  // end of the step. Its events include those queued by the test before the call if no system took
  // them.
  Frame tick(float dt = kStep) {
    zem_core::app_tick(app, dt);
    Frame f;
    for (Entity e : app.world.query<zem_gamesys::Camera>())
      if (app.world.get<zem_gamesys::Camera>(e)->active) f.active.push_back(e);
    f.overlay = *app.world.resource<CinematicOverlay>();
    auto control = app.world.resource<CinematicControl>();
    f.current = control->current;
    f.shot = control->shot;
    // Nothing else drains the queue in these tests: take it here.
    auto queue = app.world.resource_mut<EmittedEvents>();
    for (const EmittedEvent& e : queue->events) {
      // An event without a payload is written as "Name:", one with text as "Name:text", and one
      // with a payload of another type as "Name:?".
      std::string payload;
      if (e.payload) {
        const auto* text = std::get_if<std::string>(&*e.payload);
        payload = text ? *text : "?";
      }
      f.events.push_back(e.name + ":" + payload);
    }
    queue->events.clear();
    return f;
  }

  Transform transform_of(Entity e) { return *app.world.get<Transform>(e); }
  // Works for perspective cameras only: std::get throws if the projection holds the orthographic
  // alternative.
  float fov_of(Entity e) {
    return std::get<zem_gamesys::Perspective>(app.world.get<zem_gamesys::Camera>(e)->projection).fov_y;
  }
  // Comparing the active list with this one-element list also proves that no second camera is
  // active.
  std::vector<Entity> only(Entity e) { return {e}; }
};

// Each fade lasts twelve steps of 0.05 s. The fade-out has to reach black when the four seconds of
// shots end, so it begins at 3.4 s.
constexpr std::string_view kIntro = R"({"play_on_start": true, "fade_in": 0.6, "fade_out": 0.6, "letterbox": true})";

// Five seconds are recorded before anything is checked: four for the shots, 0.6 for the black to
// clear, and some room at the end to show that nothing starts again.
TEST_F(CinematicGame, AutoStartTimelineAtAFixedStep) {
  make_game(kEnabledLock, kIntro);
  std::vector<Frame> frames;
  for (int i = 0; i < 100; ++i) frames.push_back(tick());  // frame i ends at (i + 1) x 0.05 s

  // First frame: shot A alone, faded in from black, bars just starting.
  EXPECT_EQ(frames[0].active, only(shot_a));
  EXPECT_EQ(frames[0].events, std::vector<std::string>{"CinematicStarted:Intro"});
  // The bounds expect eased curves. One step into the 0.6 s fade a straight ramp would already be
  // down to about 0.917, while a smoothstep is still near 0.98.
  EXPECT_GT(frames[0].overlay.fade, 0.95f);
  EXPECT_LT(frames[0].overlay.letterbox, 0.05f);
  EXPECT_EQ(frames[0].overlay.caption, "hello");
  EXPECT_EQ(frames[0].current, "Intro");
  EXPECT_TRUE(app.world.resource<CinematicControl>()->enabled);

  // Letterbox fully in at 0.45 s, fade-in over at 0.6 s.
  EXPECT_NEAR(frames[8].overlay.letterbox, 1.0f, 1e-4);
  // Frame 8 ends at 9 x 0.05 = 0.45 s, where summed float steps can fall just short, so it gets a
  // tolerance and the exact value is required one step later.
  EXPECT_EQ(frames[9].overlay.letterbox, 1.0f);
  EXPECT_GT(frames[10].overlay.fade, 0.0f);
  // Frame 12 ends at 0.65 s, the first step clearly past the fade; frame 11 ends right on 0.6 s,
  // where rounding could leave a trace.
  EXPECT_EQ(frames[12].overlay.fade, 0.0f);

  // Shot A for two seconds, then shot B.
  for (int i = 0; i < 39; ++i) ASSERT_EQ(frames[i].active, only(shot_a)) << i;
  // Frames 39 and 40 are left out because the cut at 2.0 s can fall on either of them, depending
  // on rounding.
  for (int i = 41; i < 79; ++i) {
    ASSERT_EQ(frames[i].active, only(shot_b)) << i;
    // Shots are counted from zero, so 1 is shot B.
    ASSERT_EQ(frames[i].shot, 1u) << i;
  }

  // From 3.4 s the fade rises towards black.
  for (int i = 12; i < 67; ++i) ASSERT_EQ(frames[i].overlay.fade, 0.0f) << i;
  // Each pair of neighbours is compared, so a plateau or a dip in the rise fails. The last pair
  // ends with frame 78, before the earliest frame in which the cinematic may finish.
  for (int i = 68; i < 78; ++i) ASSERT_GT(frames[i + 1].overlay.fade, frames[i].overlay.fade) << i;
  EXPECT_GT(frames[77].overlay.fade, 0.9f);

  // After 4 s: finished once, cameras back, black, then the fade clears.
  int finished_at = -1;
  // The scan goes on past the first hit so that a second finish event would be caught. If none is
  // found the index stays -1, and the range assertion stops the test before it is used.
  for (int i = 0; i < 100; ++i) {
    for (const std::string& e : frames[i].events) {
      if (e == "CinematicFinished:Intro") {
        EXPECT_EQ(finished_at, -1) << "raised twice";
        finished_at = i;
      }
    }
  }
  // Shot B's clock starts in the frame shot A's ends (no time carried over),
  // so the end falls between 4.0 and 4.1 s.
  ASSERT_TRUE(finished_at >= 79 && finished_at <= 81) << finished_at;
  // The index is at most 81 here, so the later lookups at nine and twelve frames further on stay
  // inside the 100 recorded frames.
  const Frame& end = frames[finished_at];
  EXPECT_EQ(end.active, only(main_camera));
  EXPECT_EQ(end.current, std::nullopt);
  EXPECT_EQ(end.overlay.fade, 1.0f);
  EXPECT_EQ(end.overlay.letterbox, 1.0f);
  EXPECT_EQ(end.overlay.caption, "");
  // These read the world after the whole run, so they show that the cameras were put back and also
  // left alone during the fade that follows.
  EXPECT_EQ(transform_of(shot_a), pose_a);
  EXPECT_EQ(transform_of(shot_b), pose_b);
  EXPECT_EQ(fov_of(shot_b), 50.0f);
  // The bars need nine steps (0.45 s) to leave and the black needs twelve (0.6 s), so at this
  // frame the bars are gone while the picture is still clearing.
  const Frame& bars_gone = frames[finished_at + 9];
  EXPECT_NEAR(bars_gone.overlay.letterbox, 0.0f, 1e-4);
  EXPECT_GT(bars_gone.overlay.fade, 0.0f);
  const Frame& clear = frames[finished_at + 12];
  EXPECT_EQ(clear.overlay.fade, 0.0f);
  EXPECT_EQ(clear.overlay.letterbox, 0.0f);
  EXPECT_EQ(frames[99].active, only(main_camera));
  // The playback ends with the clearing fade, not with the finish event, so it must be empty by
  // now.
  EXPECT_FALSE(app.world.resource<CinematicPlayer>()->playback.has_value());
}

TEST_F(CinematicGame, DisabledLockPlaysNothing) {
  make_game(kDisabledLock, kIntro);
  // The director is set to start by itself and is also asked for by its right name, so both ways
  // of starting are shown to be blocked by the lock.
  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::PlayCinematic{"Intro"});
  for (int i = 0; i < 10; ++i) {
    const Frame f = tick();
    EXPECT_EQ(f.active, only(main_camera));
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.overlay.fade, 0.0f);
    EXPECT_EQ(f.current, std::nullopt);
  }
  EXPECT_FALSE(app.world.resource<CinematicControl>()->enabled);
  EXPECT_TRUE(app.world.resource<CinematicControl>()->commands.empty()) << "dropped unprocessed";
}

TEST_F(CinematicGame, MissingLockPlaysNothingAndTheFixWaitsForTheNextRun) {
  make_game("", kIntro);
  EXPECT_EQ(tick().active, only(main_camera));
  project_with_lock(::testing::UnitTest::GetInstance()->current_test_info()->name(), kEnabledLock);
  EXPECT_EQ(tick().active, only(main_camera)) << "settled for the whole run";
  // Stopping the game unsettles the switch; the next run reads the lock again.
  app.paused = true;
  // The pause has to last through a tick: setting the flag and clearing it again between two ticks
  // would leave nothing for the systems to notice.
  tick();
  app.paused = false;
  EXPECT_EQ(tick().active, only(shot_a));
}

TEST_F(CinematicGame, ScriptRequestsReachTheRuntimeAfterTheDiagramsTookTheQueue) {
  // There is no automatic start here, so only the script's request can start the cinematic, and
  // with no fade-out a stop clears the screen within the same frame.
  make_game(kEnabledLock, R"({"fade_out": 0})");
  // Stage Update: a script raises the events, then the diagram runtime
  // takes the whole queue, as it does every frame.
  std::vector<EmittedEvent> diagram_saw;
  std::vector<EmittedEvent> to_raise;
  // Both systems hold references to locals of this test, while the app is a fixture member that
  // outlives them, so no tick may run once the test body has ended.
  app.add_system(zem_core::Stage::Update, "script", true, [&](zem_core::App& a) {
    // Raising goes through emit_event because the diagrams system empties the queue later in the
    // same stage; the request must reach the cinematics although it is no longer queued.
    for (auto& e : to_raise) zem_gamesys::bridge::emit_event(a.world, e);
    to_raise.clear();
  });
  app.add_system(zem_core::Stage::Update, "diagrams", true, [&](zem_core::App& a) {
    auto queue = a.world.resource_mut<EmittedEvents>();
    for (auto& e : queue->events) diagram_saw.push_back(e);
    queue->events.clear();
  });
  using zem_gamesys::bridge::BridgeValue;
  // The lower-case name must find the director "Intro", since names are compared without regard to
  // ASCII case.
  to_raise = {EmittedEvent{"PlayCinematic", BridgeValue(std::string("intro")), std::nullopt}};
  Frame f = tick();
  EXPECT_EQ(f.active, only(shot_a));
  to_raise = {EmittedEvent{"StopCinematic", std::nullopt, std::nullopt}};
  f = tick();
  EXPECT_EQ(f.active, only(main_camera));
  EXPECT_EQ(f.overlay.fade, 0.0f);
  // The count is exact because the cinematics' own start and finish events are raised after Update
  // and taken by tick at the end of the frame, so the diagrams system does not meet them here.
  ASSERT_EQ(diagram_saw.size(), 2u) << "the diagrams still see the script's events";
  EXPECT_EQ(diagram_saw[0].name, "PlayCinematic");
  EXPECT_EQ(diagram_saw[1].name, "StopCinematic");
}

TEST_F(CinematicGame, QueuedRequestsAreTakenOnceAndPayloadlessOnesStay) {
  make_game(kEnabledLock, R"({"fade_out": 0})");
  using zem_gamesys::bridge::BridgeValue;
  // Raised through the bridge and still in the queue: taken once, and out of
  // the queue; pushed into the queue directly: taken from there.
  zem_gamesys::bridge::emit_event(app.world, EmittedEvent{"PlayCinematic", BridgeValue(std::string("Intro")), {}});
  app.world.resource_mut<EmittedEvents>()->events.push_back(EmittedEvent{"PlayCinematic", std::nullopt, {}});
  app.world.resource_mut<EmittedEvents>()->events.push_back(EmittedEvent{"Other", BridgeValue(std::int64_t{3}), {}});
  const Frame f = tick();
  // The order shows the handling: the named request has left the queue, the two others keep their
  // places, and the start event is added behind them.
  EXPECT_EQ(f.events, (std::vector<std::string>{"PlayCinematic:", "Other:?", "CinematicStarted:Intro"}))
      << "started once; the request without a name stays";
  app.world.resource_mut<EmittedEvents>()->events.push_back(
      EmittedEvent{"PlayCinematic", BridgeValue(std::string("INTRO")), {}});
  // A restart finishes the old run before it announces the new one. Each event carries the name
  // its own run was asked for, so the spelling "INTRO" shows up in the start event.
  EXPECT_EQ(tick().events, (std::vector<std::string>{"CinematicFinished:Intro", "CinematicStarted:INTRO"}))
      << "a request put straight into the queue restarts it";
}

TEST_F(CinematicGame, StopDuringTheFadeOutFinishesOnce) {
  // No fade-out length is given, so the default applies; the test needs it to be above zero to
  // have a fade to interrupt.
  make_game(kEnabledLock, R"({"play_on_start": true})");
  tick();
  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::SkipCinematic{});
  Frame f = tick();
  // The finish is announced when the shots end and the cameras return, not when the black has
  // cleared.
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicFinished:Intro"});
  EXPECT_EQ(f.active, only(main_camera));
  EXPECT_GT(f.overlay.fade, 0.95f) << "the fade-out has begun";
  // Something moves the shot camera while the fade runs; stopping the fade
  // must neither restore it again nor announce the end again.
  app.world.get_mut<Transform>(shot_a)->translation = {9.0f, 9.0f, 9.0f};
  app.world.get_mut<zem_gamesys::Camera>(shot_b)->active = true;
  // A skip ends the shots but lets the fade-out run, whereas a stop also drops the fade and the
  // bars at once.
  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::StopCinematic{});
  f = tick();
  EXPECT_TRUE(f.events.empty());
  // A second restore would have put the camera back to its saved pose, so the moved position has
  // to survive.
  EXPECT_EQ(transform_of(shot_a).translation, glm::vec3(9.0f, 9.0f, 9.0f));
  EXPECT_EQ(f.overlay.fade, 0.0f);
  EXPECT_EQ(f.overlay.letterbox, 0.0f);
  EXPECT_FALSE(app.world.resource<CinematicPlayer>()->playback.has_value());
}

TEST_F(CinematicGame, UnknownNameFinishesThePlayingOneAndWarns) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  tick();
  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::PlayCinematic{"Outro"});
  const Frame f = tick();
  // The running cinematic is ended even though the requested one does not exist, so a failed
  // request leaves nothing playing.
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicFinished:Intro"});
  EXPECT_EQ(f.active, only(main_camera));
  const auto& lines = app.world.resource<zem_core::Console>()->lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().source, "cinematics");
  EXPECT_EQ(lines.back().level, 1);
  EXPECT_EQ(lines.back().text, "no cinematic named \"Outro\" in this scene");
}

TEST_F(CinematicGame, SkipKeyAndGoneDirector) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  app.world.insert_resource(zem_input::Input{});
  tick();
  zem_input::key_pressed_event(*app.world.resource_mut<zem_input::Input>(), "Space");
  Frame f = tick();
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicFinished:Intro"});
  // The value is exactly 1 in this frame, so no fade time has passed yet; a skip sent as a command
  // is only checked to be close to black.
  EXPECT_EQ(f.overlay.fade, 1.0f) << "the end by skip key shows black";
  // Ends the key press, which would otherwise still count as new in the next tick and skip the
  // cinematic started below.
  zem_input::input_end_frame(*app.world.resource_mut<zem_input::Input>());

  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::PlayCinematic{"Intro"});
  f = tick();
  EXPECT_EQ(f.active, only(shot_a));
  // This removes the shots together with their director, so the cinematic has to end without
  // touching the cameras it was playing.
  zem_scene::despawn_recursive(app.world, director);
  f = tick();
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicFinished:Intro"});
  EXPECT_EQ(f.overlay.fade, 0.0f) << "no fade-out without the director";
  EXPECT_EQ(f.active, only(main_camera));
}

TEST_F(CinematicGame, ZoomAndBlendFollowTheShotClock) {
  make_game(kEnabledLock, R"({"play_on_start": true, "fade_in": 0})");
  // The upper-case transition must be accepted. The blend takes one second and the zoom three, so
  // the checks can look at both at once and later at the zoom alone.
  put_extra(app.world, shot_a, "cinematic_shot",
            R"({"duration": 3, "zoom_to": 20, "transition": "BLEND", "blend": 1})");
  // Starting at 60, the same as the main camera, means that any change in the field of view comes
  // from the zoom.
  app.world.get_mut<zem_gamesys::Camera>(shot_a)->projection = zem_gamesys::Perspective{60.0f, 0.1f, 100.0f};
  for (int i = 0; i < 10; ++i) tick();  // shot time 0.5 s
  const Playback& p = *app.world.resource<CinematicPlayer>()->playback;
  ASSERT_NEAR(p.shot_time, 0.5f, 1e-5);
  // Halfway between the main camera and shot A (s = 0.5).
  EXPECT_NEAR(glm::distance(p.current_pose->position, (main_pose.translation + pose_a.translation) * 0.5f), 0.0f, 1e-4);
  // Zoom 60 -> 20 over 3 s at 0.5 s is 60 - 40 x ss(1/6); blended halfway from the main camera's 60.
  const float x = 0.5f / 3.0f;
  // Here ss(1/6) = (3 - 1/3) / 36, about 0.0741, so the zoom alone gives about 57.04 and the blend
  // brings the expected value to about 58.52.
  const float zoomed = 60.0f - 40.0f * (3.0f - 2.0f * x) * x * x;
  EXPECT_NEAR(fov_of(shot_a), 60.0f + (zoomed - 60.0f) * 0.5f, 1e-3);
  for (int i = 0; i < 20; ++i) tick();  // 1.5 s
  // The blend ended at 1 s, so only the zoom counts: 1.5 s is half of 3 s, ss(0.5) = 0.5, and 60 -
  // 40 x 0.5 = 40.
  EXPECT_NEAR(fov_of(shot_a), 40.0f, 1e-2);
  EXPECT_NEAR(
      glm::distance(app.world.get<zem_scene::GlobalTransform>(shot_a)->matrix[3], glm::vec4(pose_a.translation, 1.0f)),
      0.0f, 1e-5);
}

TEST_F(CinematicGame, LookAtAimsTheCameraAndRestoreUndoesItBeforeUpdate) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  // Shot A stands at (5, 1, 0), so this target is ten units straight ahead along -Z and the aim
  // needs no turn.
  Entity target = zem_scene::spawn_named(app.world, "Target", Transform{.translation = {5.0f, 1.0f, -10.0f}});
  (void)target;
  // The spaces around the name must be ignored when the target is looked up.
  put_extra(app.world, shot_a, "cinematic_shot", R"({"look_at": "  Target "})");
  Transform seen_in_update;
  app.add_system(zem_core::Stage::Update, "probe", true,
                 [&](zem_core::App& a) { seen_in_update = *a.world.get<Transform>(shot_a); });
  tick();
  // The camera looks down -Z, at the target straight ahead.
  const glm::quat q = transform_of(shot_a).rotation;
  EXPECT_NEAR(glm::distance(q * glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 0.0f, -1.0f)), 0.0f, 1e-5);
  // Rotate the target off-axis: the aim changes, and Update sees the base pose.
  app.world.get_mut<Transform>(target)->translation = {15.0f, 1.0f, 0.0f};
  tick();
  EXPECT_EQ(seen_in_update, pose_a);
  // The target now lies at (15, 1, 0), ten units along +X from the camera, so the view direction
  // must be +X.
  const glm::vec3 forward = transform_of(shot_a).rotation * glm::vec3(0.0f, 0.0f, -1.0f);
  EXPECT_NEAR(glm::distance(forward, glm::vec3(1.0f, 0.0f, 0.0f)), 0.0f, 1e-5);
}

TEST_F(CinematicGame, StoppingPlayResetsAndTheNextRunStartsAgain) {
  make_game(kEnabledLock, kIntro);
  tick();
  tick();
  app.paused = true;
  Frame f = tick();
  EXPECT_EQ(f.overlay.fade, 0.0f);
  EXPECT_EQ(f.current, std::nullopt);
  EXPECT_FALSE(app.world.resource<CinematicControl>()->enabled);
  EXPECT_FALSE(app.world.resource<CinematicPlayer>()->playback.has_value());
  app.paused = false;
  f = tick();
  // The automatic start works once for each run of the game, not once for the life of the app.
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicStarted:Intro"});
}

TEST_F(CinematicGame, ShotUnderARotatedParentLandsOnTheComputedWorldPose) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  Transform turned;
  turned.translation = {3.0f, 0.0f, -2.0f};
  turned.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  *app.world.get_mut<Transform>(director) = turned;
  put_extra(app.world, shot_a, "cinematic_shot", R"({"duration": 5, "shake": 1})");
  Entity target = zem_scene::spawn_named(app.world, "Target", Transform{.translation = {0.0f, 0.0f, 0.0f}});
  (void)target;
  // The world matrices are updated by hand because the resting position is read below, before the
  // first tick.
  zem_scene::propagate_transforms(app.world);
  float largest_offset = 0.0f;
  const glm::vec3 base = glm::vec3(app.world.get<zem_scene::GlobalTransform>(shot_a)->matrix[3]);
  for (int i = 0; i < 30; ++i) {
    tick();
    const Playback& p = *app.world.resource<CinematicPlayer>()->playback;
    const glm::mat4& g = app.world.get<zem_scene::GlobalTransform>(shot_a)->matrix;
    // The pose is computed in world space but stored on a child of a turned parent, so the two
    // agree only if the parent's transform was undone when it was written.
    ASSERT_NEAR(glm::distance(glm::vec3(g[3]), p.current_pose->position), 0.0f, 1e-5);
    const glm::quat world_rot = glm::normalize(glm::quat_cast(glm::mat3(g)));
    // A quaternion and its negative describe the same rotation, so the absolute dot product is
    // compared with 1.
    ASSERT_NEAR(std::abs(glm::dot(world_rot, p.current_pose->rotation)), 1.0f, 1e-5);
    // Shake 1 stays within 0.075 along the camera's own x and y, none along z.
    const glm::vec3 local = glm::inverse(p.current_pose->rotation) * (p.current_pose->position - base);
    ASSERT_LE(std::abs(local.x), 0.0751f);
    ASSERT_LE(std::abs(local.y), 0.0751f);
    ASSERT_NEAR(local.z, 0.0f, 1e-5);
    largest_offset = std::max(largest_offset, glm::length(local));
  }
  EXPECT_GT(largest_offset, 0.01f) << "the camera did shake";
}

TEST_F(CinematicGame, LookingStraightUpKeepsRightOnXAndOrthographicCamerasKeepTheirProjection) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  // The target is directly above shot A at (5, 1, 0). The view direction is then parallel to the
  // world's up axis, which leaves no sideways direction to derive, so a fixed right axis along X
  // has to be used.
  zem_scene::spawn_named(app.world, "Sky", Transform{.translation = {5.0f, 50.0f, 0.0f}});
  put_extra(app.world, shot_a, "cinematic_shot", R"({"look_at": "Sky", "zoom_to": 20})");
  // The shot asks for a zoom, but that applies to a field of view, which this projection lacks, so
  // it must stay exactly as it was.
  const zem_gamesys::Projection ortho = zem_gamesys::Orthographic{8.0f, 0.1f, 50.0f};
  app.world.get_mut<zem_gamesys::Camera>(shot_a)->projection = ortho;
  tick();
  tick();
  const glm::quat q = transform_of(shot_a).rotation;
  EXPECT_NEAR(glm::distance(q * glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f)), 0.0f, 1e-5);
  EXPECT_NEAR(glm::distance(q * glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f)), 0.0f, 1e-5);
  EXPECT_EQ(app.world.get<zem_gamesys::Camera>(shot_a)->projection, ortho);
}

TEST_F(CinematicGame, CutShotUndoesMovesMadeDuringUpdate) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  app.add_system(zem_core::Stage::Update, "mover", true, [&](zem_core::App& a) {
    a.world.get_mut<Transform>(shot_a)->translation += glm::vec3(1.0f, 0.0f, 0.0f);
  });
  tick();  // the mover ran once before the cinematic started and saved the pose
  const Transform saved = transform_of(shot_a);
  EXPECT_EQ(saved.translation, pose_a.translation + glm::vec3(1.0f, 0.0f, 0.0f));
  // The mover adds one to x in every Update. Without the shot writing its pose back afterwards, x
  // would go from 6 to 7, 8 and 9 instead of staying at 6.
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_EQ(transform_of(shot_a), saved);
  }
}

TEST_F(CinematicGame, ShortShotsAdvanceOnePerFrame) {
  make_game(kEnabledLock, R"({"play_on_start": true, "fade_out": 0})");
  Entity shot_c = spawn_camera(app.world, "C", {}, 60.0f, false);
  put_extra(app.world, shot_c, "cinematic_shot", R"({"duration": 0.1})");
  zem_scene::set_parent(app.world, shot_c, director, 0xffffffffu);
  for (Entity s : {shot_a, shot_b}) put_extra(app.world, s, "cinematic_shot", R"({"duration": 0.1})");
  // The step of 0.25 s is longer than shots A and B together (0.2 s), yet it makes just one cut
  // and the remaining time is dropped, so no shot is passed over unseen.
  Frame f = tick(0.25f);
  EXPECT_EQ(f.active, only(shot_b));
  f = tick(0.25f);
  EXPECT_EQ(f.active, only(shot_c));
  f = tick(0.25f);
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicFinished:Intro"});
  EXPECT_EQ(f.active, only(main_camera));
  EXPECT_EQ(f.overlay.fade, 0.0f);
}

TEST_F(CinematicGame, LoopingCinematicRestartsWithoutFinishing) {
  make_game(kEnabledLock, R"({"play_on_start": true, "loop": true, "fade_in": 0.5})");
  // Two half-second shots make a loop of one second, so the sixty ticks below cover about three
  // rounds.
  for (Entity s : {shot_a, shot_b}) put_extra(app.world, s, "cinematic_shot", R"({"duration": 0.5})");
  bool restarted = false;
  for (int i = 0; i < 60; ++i) {
    const Frame f = tick();
    for (const auto& e : f.events) EXPECT_NE(e, "CinematicFinished:Intro");
    const float time = app.world.resource<CinematicControl>()->time;
    // Allows one step past the end of the loop, plus a little for rounding; a clock that ran on
    // without restarting would fail here.
    ASSERT_LT(time, 1.06f);
    // The first ticks are left out because the clock is also near zero at the first start, which
    // would look like a restart.
    if (i > 5 && time < 0.06f) {
      restarted = true;
      EXPECT_EQ(f.active, only(shot_a));
      EXPECT_GT(f.overlay.fade, 0.5f) << "the fade-in repeats";
      EXPECT_LT(f.overlay.letterbox, 0.1f) << "the bars slide in again";
    }
  }
  EXPECT_TRUE(restarted);
}

TEST_F(CinematicGame, OnlyTheFirstAutoStartDirectorPlays) {
  make_game(kEnabledLock, R"({"play_on_start": true})");
  Entity second = zem_scene::spawn_named(app.world, "Second", {});
  put_extra(app.world, second, "cinematic", R"({"play_on_start": true})");
  // The second director gets a shot of its own, so it is not passed over merely for having nothing
  // to show.
  Entity cam = spawn_camera(app.world, "S", {}, 60.0f, false);
  put_extra(app.world, cam, "cinematic_shot", "{}");
  zem_scene::set_parent(app.world, cam, second, 0);
  const Frame f = tick();
  EXPECT_EQ(f.events, std::vector<std::string>{"CinematicStarted:Intro"});
  EXPECT_EQ(f.active, only(shot_a));
}

TEST_F(CinematicGame, PathShotMovesAlongItsPathAndIsPutBackAtTheEnd) {
  make_game(kEnabledLock, R"({"play_on_start": true, "fade_out": 0})");
  zem_path::install_path(app);
  zem_gamesys::physics::PathFollow follow;
  // The path begins at the shot's own position and runs ten units along -Z. At speed 2 one second
  // covers about two units, so the later bound of -1 leaves room for the start.
  follow.points = {{5.0f, 1.0f, 0.0f}, {5.0f, 1.0f, -10.0f}};
  follow.speed = 2.0f;
  // The path is switched off beforehand, so the cinematic has to turn it on for the shot and
  // switch it off again afterwards.
  follow.playing = false;
  follow.smooth = false;
  follow.face_direction = false;
  app.world.insert(shot_a, follow);
  // Leftover progress from an earlier run marks the path as finished; if it were kept, the camera
  // would not move.
  app.world.insert(shot_a, zem_path::PathState{.target_index = 1, .finished = true});
  tick();
  EXPECT_FALSE(app.world.has<zem_path::PathState>(shot_a) && app.world.get<zem_path::PathState>(shot_a)->finished)
      << "the path starts over";
  EXPECT_TRUE(app.world.get<zem_gamesys::physics::PathFollow>(shot_a)->playing);
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_LT(transform_of(shot_a).translation.z, -1.0f) << "moved along the path";
  app.world.resource_mut<CinematicControl>()->commands.push_back(zem_gamesys::StopCinematic{});
  tick();
  EXPECT_EQ(transform_of(shot_a), pose_a);
  EXPECT_FALSE(app.world.get<zem_gamesys::physics::PathFollow>(shot_a)->playing);
  // The progress is removed at the end, not put back to the finished state it had before the shot.
  EXPECT_FALSE(app.world.has<zem_path::PathState>(shot_a));
}

}  // namespace
}  // namespace zem_cinematics
