// Model previews of files only Blender reads, with a stand-in Blender that
// writes a real imported model: the temporary folder goes on every path,
// and a preview nobody waits for any more stops its Blender run.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/testing/import_fixture.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

class ConvertedPreview : public testing::ImportFixture {
protected:
  ConvertedPreview() {
    fs::create_directories(temporary_);
    put(project_ / "chair.fbx", "fbx");
  }
  bool temporary_empty() const { return fs::is_empty(temporary_); }

  fs::path temporary_ = dir_.path() / "tmp";
  zem::testing::ScopedEnv tmpdir_{"TMPDIR", temporary_.string()};
  testing::StandInBlender stand_in_{dir_.path()};
  zem_resource::Resources resources_{project_};
};

TEST_F(ConvertedPreview, TheConvertedModelIsShownAndItsFolderRemoved) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", stand_in_.copy_asset()).string());
  auto built = build_asset_preview(resources_, "chair.fbx");
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& model = std::get<ModelContent>(built->kind);
  EXPECT_EQ(model.source_triangles, 1u);
  EXPECT_EQ(model.triangles.size(), 1u);
  EXPECT_TRUE(temporary_empty());

  // A failed conversion removes its folder too, and says why.
  zem::testing::ScopedEnv failing("ZEM_BLENDER",
                                  script("bad", "echo 'Error: unsupported file' >&2\nexit 1\n").string());
  auto failed = build_asset_preview(resources_, "chair.fbx");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("Could not import"), std::string::npos) << failed.error().to_string();
  EXPECT_TRUE(temporary_empty());
}

TEST_F(ConvertedPreview, ACancelledConversionStopsBlenderAndSaysSo) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("slow", "exec /bin/sleep 60\n").string());
  const std::atomic<bool> cancel{true};
  auto built = build_asset_preview(resources_, "chair.fbx", &cancel);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().to_string().find("was cancelled"), std::string::npos) << built.error().to_string();
  EXPECT_TRUE(temporary_empty());
}

TEST_F(ConvertedPreview, OpeningAnotherFileStopsTheEarlierPreviewsBlender) {
  const fs::path pid_file = dir_.path() / "blender.pid";
  zem::testing::ScopedEnv blender(
      "ZEM_BLENDER", script("slow", "echo $$ > '" + pid_file.string() + ".part'\nmv '" + pid_file.string() +
                                        ".part' '" + pid_file.string() + "'\nexec /bin/sleep 60\n")
                         .string());
  put(project_ / "notes.txt", "words");
  EditorState state = new_editor_state();
  auto project = zem_resource::create_project(project_, "Chairs");
  ASSERT_TRUE(project) << project.error().to_string();
  state.project = std::move(*project);
  PreviewState previews;

  start_preview(previews, state, "chair.fbx");
  // Waits for the stand-in to start (its id written); not a time limit on
  // the behaviour under test.
  for (int i = 0; i < 2000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // The conversion runs on the preview worker, named as the system keeps
  // it (15 characters).
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named = named || name == "zem-asset-previ";
  }
  EXPECT_TRUE(named);

  // Opening another file drops the earlier preview first.
  drop_preview(previews, state);
  start_preview(previews, state, "notes.txt");
  // The stand-in sleeps for a minute unless it is stopped.
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  for (int i = 0; i < 500 && !temporary_empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(temporary_empty());
}

}  // namespace
}  // namespace zem_editor
