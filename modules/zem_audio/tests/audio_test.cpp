#include "zem_audio/audio.hpp"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "game_world.hpp"
#include "support.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_audio {
namespace {

using namespace zem_audio::testing;
using zem_ecs::Entity;
using zem_ecs::World;
namespace ga = zem_gamesys::audio;

// Sound files shared by the tests of one run, made once by ffmpeg. The
// project is a folder inside the temporary one, so that a file beside it
// is outside the project.
std::unique_ptr<TempDir> g_sounds;

fs::path project() { return g_sounds->path() / "project"; }

// A world as the engine assembly leaves it for the audio module, with
// output switched off so that nothing depends on a sound card.
class GameSounds : public ::testing::Test, public GameWorld {
protected:
  static void SetUpTestSuite() {
    g_sounds = std::make_unique<TempDir>();
    const fs::path sounds = project() / "sounds";
    fs::create_directories(sounds);
    // 0.1 s (4800 frames) and 2 s (96000 frames) at 48 kHz.
    ASSERT_TRUE(make_tone(sounds / "beep.wav", 48000, 0.1));
    ASSERT_TRUE(make_tone(sounds / "long.wav", 48000, 2.0));
    write_file(sounds / "broken.wav", std::vector<unsigned char>(512, 0x17));
  }
  static void TearDownTestSuite() { g_sounds.reset(); }

  void SetUp() override { build_world(project(), false); }

  std::vector<std::string> console_errors() {
    std::vector<std::string> out;
    for (const auto& line : world.resource<zem_core::Console>()->lines) {
      EXPECT_EQ(line.source, "audio");
      if (line.level == 2) out.push_back(line.text);
    }
    return out;
  }
};

// ---------------------------------------------------------------- clip cache

TEST_F(GameSounds, ClipsAreDecodedOnceAndFailuresRemembered) {
  const zem_resource::Resources res(project());
  auto a = load_sound_clip(audio(), res, "sounds/beep.wav");
  auto b = load_sound_clip(audio(), res, "sounds/beep.wav");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->frames.size(), 4800u);
  EXPECT_EQ((*a)->sample_rate, 48000u);

  // Another text for the same file is another entry.
  auto other = load_sound_clip(audio(), res, " sounds/beep.wav");
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), a->get());

  struct Case {
    const char* path;
    const char* first;  // what the first error begins with
  };
  const Case cases[] = {
      {"sounds/missing.wav", "sounds/missing.wav: reading sounds/missing.wav: "},
      {"sounds/broken.wav", "sounds/broken.wav: unsupported or damaged sound file: "},
      {"../outside.wav", "../outside.wav: "},
      {"Sounds/BEEP.WAV", "Sounds/BEEP.WAV: "},
  };
  write_file(project().parent_path() / "outside.wav", read_file(project() / "sounds/beep.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto first = load_sound_clip(audio(), res, c.path);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().to_string().starts_with(c.first)) << first.error().to_string();
    auto again = load_sound_clip(audio(), res, c.path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), std::string(c.path) + " couldn't be played");
  }
  fs::remove(project().parent_path() / "outside.wav");

  // A repaired file keeps its remembered failure while the resource lives.
  write_file(project() / "sounds/missing.wav", read_file(project() / "sounds/beep.wav"));
  EXPECT_FALSE(load_sound_clip(audio(), res, "sounds/missing.wav"));
  fs::remove(project() / "sounds/missing.wav");
}

// ---------------------------------------------------------------- previews

TEST_F(GameSounds, PreviewDurationAndItsTradeWithTheStream) {
  const zem_resource::Resources res(project());
  auto d = play_preview(audio(), res, "sounds/long.wav", 0.5f, 2.0f);
  ASSERT_TRUE(d);
  EXPECT_FLOAT_EQ(*d, 1.0f);
  EXPECT_FLOAT_EQ(*play_preview(audio(), res, "sounds/long.wav", 0.5f, 0.0f), 200.0f);
  EXPECT_FLOAT_EQ(mixer().voice(0)->target_left, 0.5f * 0.99999994f);
  EXPECT_TRUE(is_preview_playing(audio()));

  auto ch = make_sample_channel();
  set_preview_stream(audio(), std::move(ch.receiver));
  EXPECT_FALSE(is_preview_playing(audio()));
  EXPECT_TRUE(mixer().has_stream());
  ASSERT_TRUE(play_preview(audio(), res, "sounds/beep.wav", 1.0f, 1.0f));
  EXPECT_FALSE(mixer().has_stream());
  stop_preview(audio());
  EXPECT_FALSE(is_preview_playing(audio()));

  auto bad = play_preview(audio(), res, "sounds/broken.wav", 1.0f, 1.0f);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("sounds/broken.wav: unsupported or damaged sound file"));
}

TEST_F(GameSounds, DisabledOutputOpensNothingAndSaysNothing) {
  zem::testing::LogCapture log("zem_audio");
  EXPECT_EQ(output_sample_rate(audio()), std::nullopt);
  ensure_audio_output(audio());
  EXPECT_FALSE(audio().open_attempted);
  EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------- spatial mix

TEST(SpatialMix, RolloffPanAndDistances) {
  const Listener at_origin;
  ga::AudioSource s;
  s.volume = 0.8f;
  EXPECT_EQ(mix_spatial_source(s, glm::vec3(40, 3, 1), at_origin).gain, 0.8f);
  EXPECT_EQ(mix_spatial_source(s, glm::vec3(40, 3, 1), at_origin).pan, 0.0f);
  const StereoGains g = pan_gains(0.8f, 0.0f);
  EXPECT_FLOAT_EQ(g.left, 0.8f * 0.99999994f);
  EXPECT_EQ(g.left, g.right);

  struct Case {
    const char* name;
    Rolloff rolloff;
    float min_distance;
    float max_distance;
    glm::vec3 position;
    float gain;
    float pan;
  };
  const Case cases[] = {
      {"linear at 5", Rolloff::Linear, 1, 20, {5, 0, 0}, 1.0f - 4.0f / 19.0f, 0.85f},
      {"inverse at 5", Rolloff::Inverse, 1, 20, {0, 0, -5}, 0.15f / 0.95f, 0.0f},
      {"smooth at 5", Rolloff::Smooth, 1, 20, {-5, 0, 0}, 0.885714f, -0.85f},
      {"inside min", Rolloff::Inverse, 1, 20, {0.5f, 0, 0}, 1.0f, 0.85f},
      {"beyond max", Rolloff::Linear, 1, 20, {25, 0, 0}, 0.0f, 0.85f},
      {"max below min, in the gap", Rolloff::Linear, 5, 2, {5.005f, 0, 0}, 0.5f, 0.85f},
      {"max below min, past it", Rolloff::Linear, 5, 2, {5.02f, 0, 0}, 0.0f, 0.85f},
      {"at the listener", Rolloff::Linear, 1, 20, {0.00005f, 0, 0}, 1.0f, 0.0f},
      {"right and ahead", Rolloff::Inverse, 1, 20, {1, 0, -1}, (1.0f / std::sqrt(2.0f) - 0.05f) / 0.95f, 0.601041f},
      {"not a number min", Rolloff::Linear, std::nanf(""), 20, {0.005f, 0, 0}, 1.0f, 0.85f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ga::AudioSource src;
    src.spatial = true;
    src.rolloff = c.rolloff;
    src.min_distance = c.min_distance;
    src.max_distance = c.max_distance;
    const SpatialMix m = mix_spatial_source(src, c.position, at_origin);
    EXPECT_NEAR(m.gain, c.gain, 2e-3f);
    EXPECT_NEAR(m.pan, c.pan, 1e-5f);
  }
  ga::AudioSource quiet;
  quiet.volume = std::nanf("");
  EXPECT_EQ(mix_spatial_source(quiet, glm::vec3(0), at_origin).gain, 0.0f);
  quiet.volume = -1.0f;
  EXPECT_EQ(mix_spatial_source(quiet, glm::vec3(0), at_origin).gain, 0.0f);
}

TEST(SpatialMix, TheListenerIsTheActiveCamera) {
  World world;
  EXPECT_EQ(compute_listener(world).right, glm::vec3(1, 0, 0));
  zem_scene::Transform t;
  t.translation = glm::vec3(3, 4, 5);
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  t.scale = glm::vec3(2.0f);
  const Entity cam = zem_scene::spawn_named(world, "camera", t);
  world.insert(cam, zem_gamesys::Camera{});
  const Listener l = compute_listener(world);
  EXPECT_EQ(l.position, glm::vec3(3, 4, 5));
  EXPECT_NEAR(l.right.x, 0.0f, 1e-6f);
  EXPECT_NEAR(l.right.z, -1.0f, 1e-6f);  // normalised despite the scale
  world.get_mut<zem_gamesys::Camera>(cam)->active = false;
  EXPECT_EQ(compute_listener(world).position, glm::vec3(0));
}

// ---------------------------------------------------------------- update_audio

TEST_F(GameSounds, TheStartPassPlaysWhatMaySound) {
  const Entity plays = source("sounds/long.wav", {}, true);
  const Entity no_autoplay = source("sounds/long.wav");
  world.get_mut<ga::AudioSource>(no_autoplay)->play_on_start = false;
  const Entity inactive = source("sounds/long.wav");
  world.insert(inactive, zem_scene::Inactive{});
  const Entity disabled = source("sounds/long.wav");
  world.insert(disabled, zem_gamesys::DisabledFeatures{{"aUDIO"}});
  const Entity blank = source("  ");
  const Entity broken = source("sounds/broken.wav");

  {
    zem::testing::LogCapture log("zem_audio");
    frame();
    // The console keeps its short text; the log has the decoder's cause, once.
    std::vector<std::string> about_broken;
    for (const std::string& line : log.lines())
      if (line.find("broken.wav") != std::string::npos) about_broken.push_back(line);
    ASSERT_EQ(about_broken.size(), 1u);
    EXPECT_TRUE(about_broken[0].starts_with("warning|sounds/broken.wav: unsupported or damaged sound file: "))
        << about_broken[0];
  }
  EXPECT_EQ(playing(), (std::unordered_set<Entity>{plays}));
  EXPECT_TRUE(audio().started);
  EXPECT_EQ(audio().object_voices.at(plays), 2u);
  EXPECT_EQ(mixer().voice_count(), 1u);
  // The preload remembered the failure: the start reports it as such.
  EXPECT_EQ(console_errors(), std::vector<std::string>{"sounds/broken.wav couldn't be played"});
  (void)blank;
  (void)broken;

  frame();  // the start pass runs once
  EXPECT_EQ(mixer().voice_count(), 1u);
}

TEST_F(GameSounds, PlayRestartsStopFadesAndPlayFileIsOnItsOwn) {
  const Entity e = source("sounds/long.wav", {}, true);
  world.get_mut<ga::AudioSource>(e)->play_on_start = false;
  frame();
  EXPECT_TRUE(playing().empty());

  command(ga::PlaySource{e});
  frame();
  ASSERT_EQ(playing(), (std::unordered_set<Entity>{e}));
  const std::uint64_t key = audio().object_voices.at(e);
  frame(0.01f);
  EXPECT_GT(mixer().voice(key)->position, 0.0);
  command(ga::PlaySource{e});
  frame();
  EXPECT_EQ(audio().object_voices.at(e), key);
  EXPECT_EQ(mixer().voice(key)->position, 0.0);

  command(ga::PlayFile{"sounds/beep.wav", glm::vec3(3, 0, 0), 1.0f, 20.0f, -1.0f, 1.0f});
  command(ga::StopSource{e});
  frame();
  EXPECT_TRUE(playing().empty());
  EXPECT_TRUE(mixer().voice(key)->stopping);  // fading out over the next block
  EXPECT_EQ(mixer().voice_count(), 2u);
  const Voice* one_shot = mixer().voice(key + 1);
  ASSERT_NE(one_shot, nullptr);
  EXPECT_EQ(one_shot->target_left, 0.0f);  // volume -1: silent, still playing
  EXPECT_FALSE(one_shot->looping);

  // Without a device the voices still move on with the frame time: the
  // fade ends within a block, the 0.1 s one-shot by itself.
  frame(0.05f);
  EXPECT_FALSE(mixer().contains_voice(key));
  EXPECT_TRUE(mixer().contains_voice(key + 1));
  frame(0.06f);
  EXPECT_EQ(mixer().voice_count(), 0u);

  command(ga::StopSource{e});  // nothing left to stop
  command(ga::PlaySource{Entity{999, 0}});
  frame();
  EXPECT_EQ(mixer().voice_count(), 0u);
}

TEST_F(GameSounds, AOneShotSourceEndsAndLeavesTheSet) {
  const Entity e = source("sounds/beep.wav");
  frame();
  EXPECT_EQ(playing(), (std::unordered_set<Entity>{e}));
  frame(0.05f);
  EXPECT_EQ(playing(), (std::unordered_set<Entity>{e}));
  frame(0.06f);
  EXPECT_TRUE(playing().empty());
  EXPECT_TRUE(audio().object_voices.empty());
}

TEST_F(GameSounds, VoicesFollowTheirSourcesAndDieWithThem) {
  const Entity cam = zem_scene::spawn_named(world, "camera", zem_scene::Transform{});
  world.insert(cam, zem_gamesys::Camera{});
  const Entity moving = source("sounds/long.wav", {0, 0, -1}, true);
  world.get_mut<ga::AudioSource>(moving)->spatial = true;
  const Entity disabled_later = source("sounds/long.wav", {}, true);
  const Entity despawned = source("sounds/long.wav", {}, true);
  frame();
  ASSERT_EQ(playing().size(), 3u);
  const std::uint64_t key = audio().object_voices.at(moving);
  EXPECT_FLOAT_EQ(mixer().voice(key)->target_left, mixer().voice(key)->target_right);

  // One unit right of the camera: panned right, ramped in over a block.
  world.get_mut<zem_scene::GlobalTransform>(moving)->matrix[3] = glm::vec4(1, 0, 0, 1);
  world.insert(disabled_later, zem_gamesys::DisabledFeatures{{"Audio"}});
  zem_scene::despawn_recursive(world, despawned);
  frame();
  const StereoGains want = pan_gains(1.0f, 0.85f);
  EXPECT_FLOAT_EQ(mixer().voice(key)->target_left, want.left);
  EXPECT_FLOAT_EQ(mixer().voice(key)->target_right, want.right);
  EXPECT_EQ(playing(), (std::unordered_set<Entity>{moving}));
  EXPECT_EQ(mixer().voice_count(), 1u);

  // Enabled again: no voice until it is played again.
  world.remove<zem_gamesys::DisabledFeatures>(disabled_later);
  frame();
  EXPECT_EQ(playing(), (std::unordered_set<Entity>{moving}));
}

TEST_F(GameSounds, StopAllSilencesPreviewsAndStreamsToo) {
  const Entity e = source("sounds/long.wav", {}, true);
  ASSERT_TRUE(play_preview(audio(), zem_resource::Resources(project()), "sounds/long.wav", 1.0f, 1.0f));
  frame();
  auto ch = make_sample_channel();
  {
    std::lock_guard lock(audio().mixer->mutex);
    mixer().set_stream(std::move(ch.receiver));
  }
  command(ga::StopAll{});
  frame();
  EXPECT_EQ(mixer().voice_count(), 0u);
  EXPECT_FALSE(mixer().has_stream());
  EXPECT_FALSE(is_preview_playing(audio()));
  EXPECT_TRUE(playing().empty());
  (void)e;
}

TEST_F(GameSounds, LeavingPlayKeepsOneShotsAndThePreview) {
  source("sounds/long.wav", {}, true);
  ASSERT_TRUE(play_preview(audio(), zem_resource::Resources(project()), "sounds/long.wav", 1.0f, 1.0f));
  command(ga::PlayFile{"sounds/long.wav", std::nullopt, 1, 20, 1, 1});
  frame();
  ASSERT_EQ(mixer().voice_count(), 3u);
  command(ga::StopAll{});  // pending when play stops: dropped

  stop_game_sounds(world);
  EXPECT_EQ(mixer().voice_count(), 2u);  // the one-shot and the preview
  EXPECT_TRUE(is_preview_playing(audio()));
  EXPECT_TRUE(playing().empty());
  EXPECT_TRUE(world.resource<ga::SoundCommands>()->commands.empty());
  EXPECT_FALSE(audio().started);

  frame();  // a new play starts its sources again
  EXPECT_EQ(playing().size(), 1u);
  EXPECT_EQ(mixer().voice_count(), 3u);
}

TEST_F(GameSounds, LoadFailuresGoToTheConsoleAndTheGameGoesOn) {
  command(ga::PlayFile{"sounds/broken.wav", std::nullopt, 1, 20, 1, 1});
  command(ga::PlayFile{"sounds/broken.wav", std::nullopt, 1, 20, 1, 1});
  command(ga::PlayFile{"sounds/beep.wav", std::nullopt, 1, 20, 1, 1});
  frame();
  const auto errors = console_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("sounds/broken.wav: unsupported or damaged sound file: ")) << errors[0];
  EXPECT_EQ(errors[1], "sounds/broken.wav couldn't be played");
  EXPECT_EQ(mixer().voice_count(), 1u);
}

TEST(InstallAudio, RegistersThePlayOnlySystemInLast) {
  zem_core::App app;
  install_audio(false, app);
  ASSERT_TRUE(app.world.try_resource<Audio>());
  EXPECT_FALSE(app.world.resource<Audio>()->output_enabled);
  bool found = false;
  for (const auto& stage : app.schedule()) {
    for (const auto& s : stage.systems) {
      if (s.name != "update_audio") continue;
      found = true;
      EXPECT_EQ(stage.stage, zem_core::Stage::Last);
      EXPECT_TRUE(s.play_only);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zem_audio
