/*
 * Runs toggle_sound_preview on a project made in a temporary folder with two tones that ffmpeg
 * generates. Each test passes a path relative to the project and checks the path kept in the
 * editor state; most also look at the mixer's first voice or the clip cache. Ffmpeg must be on the
 * search path, or SetUp fails before a test body runs.
 */
#include "zem_editor_model/sound_preview.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "zem_audio/audio.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_core/console.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Long tones, so that a preview is still playing when a real sound card
// plays it.
bool make_tone(const fs::path& out, int frequency) {
  // The path stands in single quotes for the shell, so it must not hold one itself. All output is
  // discarded, which leaves the exit status to tell success from failure.
  const std::string command =
      "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
      ":sample_rate=8000:duration=30' -ac 1 -c:a pcm_s16le '" + out.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class SoundPreview : public ::testing::Test {
protected:
  void SetUp() override {
    // ffmpeg does not create missing folders for its output, so this comes before the tones.
    fs::create_directories(dir_.path() / "sounds");
    ASSERT_TRUE(make_tone(dir_.path() / "sounds/low.wav", 220));
    ASSERT_TRUE(make_tone(dir_.path() / "sounds/high.wav", 880));
    auto project = zem_resource::create_project(dir_.path(), "Sounds");
    ASSERT_TRUE(project) << project.error().to_string();
    state_.project = std::move(*project);
  }

  zem_ecs::Mut<zem_audio::Audio> audio() { return state_.app->world.resource_mut<zem_audio::Audio>(); }

  // The clip on the preview voice and the number of voices, or a null clip.
  std::pair<const zem_audio::SoundClip*, std::size_t> preview_voice() {
    auto a = audio();
    // One lock covers both reads, so clip and count belong to the same moment.
    std::lock_guard lock(a->mixer->mutex);
    const zem_audio::Voice* voice = a->mixer->mixer.voice(0);
    return {voice ? voice->clip.get() : nullptr, a->mixer->mixer.voice_count()};
  }
  // Throws, and so fails the test, if the path has no cache entry or the entry is not a
  // SharedClip.
  const zem_audio::SoundClip* cached(const std::string& path) {
    return std::get<zem_audio::SharedClip>(audio()->clips.at(path)).get();
  }

  // Declared before state_, so it is destroyed after the state whose project lies in it.
  zem::testing::TempDir dir_{"zem-preview"};
  EditorState state_ = new_editor_state();
};

TEST_F(SoundPreview, TheSamePathStopsAndAnotherReplaces) {
  toggle_sound_preview(state_, "sounds/low.wav");
  EXPECT_EQ(state_.sound_preview, "sounds/low.wav");
  // Comparing pointers shows that the voice plays the cached clip itself, not an equal copy.
  EXPECT_EQ(preview_voice(), std::pair(cached("sounds/low.wav"), std::size_t{1}));
  // Without a sound card the preview is silent, and the status says so.
  const bool device = audio()->device.has_value();
  ASSERT_EQ(state_.status.has_value(), !device);
  if (!device) {
    EXPECT_EQ(state_.status->text, "No audio output device found, so previews are silent");
  }

  toggle_sound_preview(state_, "sounds/high.wav");
  EXPECT_EQ(state_.sound_preview, "sounds/high.wav");
  EXPECT_EQ(preview_voice(), std::pair(cached("sounds/high.wav"), std::size_t{1}));

  toggle_sound_preview(state_, "sounds/high.wav");
  EXPECT_FALSE(state_.sound_preview);
  EXPECT_FALSE(zem_audio::is_preview_playing(*audio()));

  // A preview that ended by itself is played again rather than stopped.
  toggle_sound_preview(state_, "sounds/low.wav");
  // This stops the audio without touching state_.sound_preview, which still names low.wav. The
  // next toggle must therefore ask whether the preview is playing, not just compare paths.
  zem_audio::stop_preview(*audio());
  toggle_sound_preview(state_, "sounds/low.wav");
  EXPECT_EQ(state_.sound_preview, "sounds/low.wav");
  EXPECT_TRUE(zem_audio::is_preview_playing(*audio()));
}

TEST_F(SoundPreview, AFileThatDoesNotPlayIsReportedAndTheCurrentPreviewPlaysOn) {
  toggle_sound_preview(state_, "sounds/low.wav");
  toggle_sound_preview(state_, "sounds/missing.wav");
  ASSERT_TRUE(state_.status);
  // Without a sound card the first toggle has already set a status, so the prefix proves that this
  // one replaced it.
  EXPECT_TRUE(state_.status->text.starts_with("sounds/missing.wav: ")) << state_.status->text;
  EXPECT_EQ(state_.app->world.resource<zem_core::Console>()->lines.back().source, "editor");
  EXPECT_EQ(state_.sound_preview, "sounds/low.wav");
  EXPECT_EQ(preview_voice(), std::pair(cached("sounds/low.wav"), std::size_t{1}));
}

TEST_F(SoundPreview, NothingHappensWithoutAProject) {
  state_.project.reset();
  toggle_sound_preview(state_, "sounds/low.wav");
  EXPECT_FALSE(state_.sound_preview);
  EXPECT_FALSE(zem_audio::is_preview_playing(*audio()));
  EXPECT_FALSE(state_.status);
}

}  // namespace
}  // namespace zem_editor
