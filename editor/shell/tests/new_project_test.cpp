/*
 * Tests the new project form from its first values to the drawn wizard. Most tests work on the
 * form alone: they make a temporary parent folder, fill it with folders or files that clash, and
 * compare the suggested name or the validation message. The last one draws the wizard without a
 * real window and reads the sizes from ImGui's window list. Real folders are needed because both
 * suggestion and validation depend on what is already on disk.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_shell/new_project.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// One message stands for every fault in the folder name itself, so the table below can share it.
constexpr std::string_view kBadName =
    "Use a single folder name without slashes, reserved names, or special characters.";

// Folds both outcomes into one string, so a table can hold an error text or an accepted path in
// the same column. An accepted form reads as "Creates " and the full path.
std::string message_of(const NewProjectForm& form) {
  const auto r = validate_new_project(form);
  if (const auto* m = std::get_if<std::string>(&r)) return *m;
  return "Creates " + std::get<fs::path>(r).string();
}

// A temporary folder of its own for each test, so that names taken by one test do not change the
// numbers another expects.
struct Parent {
  zem::testing::TempDir dir{"zem-new-project"};
  std::string path() const { return dir.path().string(); }
  fs::path operator/(std::string_view name) const { return dir.path() / name; }
};

TEST(NewProjectWizard, AFreshFormNumbersPastTakenFolders) {
  Parent parent;
  fs::create_directory(parent / "Zem Game");
  fs::create_directory(parent / "Zem Game 2");
  const NewProjectForm form = new_project_state_new(parent.dir.path());
  EXPECT_EQ(form.name, "Zem Game");
  EXPECT_EQ(form.parent_folder, parent.path());
  // The plain name and number 2 are both taken, so the first free folder is number 3. The
  // project's name stays unnumbered.
  EXPECT_EQ(form.folder_name, "Zem Game 3");
  EXPECT_EQ(form.window_width, 1280u);
  EXPECT_EQ(form.window_height, 720u);
  EXPECT_TRUE(form.physics && form.folder_follows_name);
  EXPECT_EQ(form.project_template, ProjectTemplate::Starter3d);
  EXPECT_EQ(message_of(form), "Creates " + (parent / "Zem Game 3").string());
  // A name made only of dots takes the default name, numbered as usual.
  EXPECT_EQ(unique_folder_name(parent.path(), "..."), "Zem Game 3");
  // The slash becomes a dash before the lookup, and nothing has that name yet, so no number is
  // added.
  EXPECT_EQ(unique_folder_name(parent.path(), "Box/Runner"), "Box-Runner");
  // A file takes a name as a folder does.
  std::ofstream(parent / "Box-Runner") << "x";
  EXPECT_EQ(unique_folder_name(parent.path(), "Box/Runner"), "Box-Runner 2");
}

TEST(NewProjectWizard, FolderNamesAreCheckedInOrder) {
  Parent parent;
  fs::create_directory(parent / "Empty");
  fs::create_directory(parent / "Hidden");
  // An empty hidden file is enough to make its folder count as not empty.
  std::ofstream(parent / "Hidden" / ".keep") << "";
  std::ofstream(parent / "a-file") << "x";
  struct Case {
    std::string name, parent, folder;
    std::string want;  // a message, or "Creates " and the folder
  };
  const std::string p = parent.path();
  const auto creates = [&](std::string_view folder) { return "Creates " + (parent / folder).string(); };
  // Reserved names match in any case and with an extension, as "Lpt3" and "con.txt" show, but only
  // as the whole stem: "Contour" passes, and so does "COM0". Outer spaces are trimmed before the
  // path is built. A parent that does not exist yet is accepted, and so is an existing target
  // folder if it is empty. A file in the target's place gets the same message as a filled folder.
  const Case cases[] = {
      {"Game", p, "Box/Runner", std::string(kBadName)},
      {"Game", p, "con", std::string(kBadName)},
      {"Game", p, "con.txt", std::string(kBadName)},
      {"Game", p, "Lpt3", std::string(kBadName)},
      {"Game", p, "name.", std::string(kBadName)},
      {"Game", p, "a:b", std::string(kBadName)},
      {"Game", p, ".", std::string(kBadName)},
      {"Game", p, "..", std::string(kBadName)},
      {"Game", p, "  ", std::string(kBadName)},
      {"Game", p, "COM0", creates("COM0")},
      {"Game", p, "Contour", creates("Contour")},
      {"Game", p, "  Spaced  ", creates("Spaced")},
      {"Game", p, "Caf\xC3\xA9 \xE2\x98\x85", creates("Caf\xC3\xA9 \xE2\x98\x85")},
      {"   ", p, "Contour", "Enter a project name."},
      {"Game", " \t", "Contour", "Choose a parent folder."},
      {"Game", (parent / "a-file").string(), "Contour", "The parent location is a file."},
      {"Game", (parent / "not" / "yet").string(), "New", "Creates " + (parent / "not" / "yet" / "New").string()},
      {"Game", p, "Empty", creates("Empty")},
      {"Game", p, "Hidden", "The project folder must be empty."},
      {"Game", p, "a-file", "The project folder must be empty."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh form, so only the three fields set here differ.
    NewProjectForm form = new_project_state_new(parent.dir.path());
    form.name = c.name;
    form.parent_folder = c.parent;
    form.folder_name = c.folder;
    EXPECT_EQ(message_of(form), c.want) << "name '" << c.name << "' parent '" << c.parent << "' folder '" << c.folder
                                        << "'";
  }
}

// Unlike validation, which refuses a bad name, this turns any input into a usable one.
TEST(NewProjectWizard, SanitizedFolderNames) {
  struct Case {
    std::string in, out;
  };
  // Forbidden characters each become one dash, also when they take two bytes, as U+0085 does.
  // Spaces and dots at the ends are dropped: "  Trailing. . " leaves "Trailing". If nothing is
  // left, or the part before the first dot is reserved, the default name replaces the whole:
  // "CoN.tar.gz" gives "Zem Game", while "console.log" stays because "console" is not reserved.
  const Case cases[] = {
      {"Box/Runner", "Box-Runner"},
      {"a<b>c:d\"e\\f|g?h*i", "a-b-c-d-e-f-g-h-i"},
      {"tab\there\x01", "tab-here-"},
      {"del\x7F", "del-"},
      {"c1\xC2\x85x", "c1-x"},  // U+0085, a C1 control (trimmed at the ends)
      {"  Trailing. . ", "Trailing"},
      {"...", "Zem Game"},
      {"", "Zem Game"},
      {"con", "Zem Game"},
      {"CoN.tar.gz", "Zem Game"},
      {"nul", "Zem Game"},
      {"COM9", "Zem Game"},
      {"lpt1.txt", "Zem Game"},
      {"COM0", "COM0"},
      {"LPT0", "LPT0"},
      {"COM10", "COM10"},
      {"Contour", "Contour"},
      {"console.log", "console.log"},
      {"\xC3\x89t\xC3\xA9 \xF0\x9F\x8E\xAE", "\xC3\x89t\xC3\xA9 \xF0\x9F\x8E\xAE"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_folder_name(c.in), c.out) << c.in;
}

TEST(NewProjectWizard, AChosenParentRefreshesAFollowingFolder) {
  Parent a, b;
  // The default name is taken in the second parent only, so a refreshed folder shows up as a
  // changed number.
  fs::create_directory(b / "Zem Game");
  NewProjectForm form = new_project_state_new(a.dir.path());
  EXPECT_EQ(form.folder_name, "Zem Game");
  set_new_project_parent(form, b.dir.path());
  EXPECT_EQ(form.parent_folder, b.path());
  EXPECT_EQ(form.folder_name, "Zem Game 2");
  // A folder typed by hand stays.
  form.folder_name = "Mine";
  // The test writes to the field directly, so it must also clear the flag that lets the folder
  // follow the name.
  form.folder_follows_name = false;
  set_new_project_parent(form, a.dir.path());
  EXPECT_EQ(form.folder_name, "Mine");
  // A folder whose name is not valid UTF-8 shows U+FFFD in the field.
  set_new_project_parent(form, fs::path("/tmp/bad\xFFname"));
  // The single byte FF is replaced by the three bytes EF BF BD, and the rest of the path is kept.
  EXPECT_EQ(form.parent_folder, "/tmp/bad\xEF\xBF\xBDname");
}

TEST(NewProjectWizard, SuggestionsFollowTheTemplate) {
  EXPECT_EQ(template_name_suggestions(ProjectTemplate::DiagramStarter)[0], "Clockwork Lab");
  EXPECT_EQ(template_name_suggestions(ProjectTemplate::Empty3d)[5], "Orbit Garden");
  // This list has five names, so its last index is 4; the Empty3d list has at least six, since
  // index 5 is read above.
  EXPECT_EQ(template_name_suggestions(ProjectTemplate::Explorer3d).size(), 5u);
  EXPECT_EQ(template_name_suggestions(ProjectTemplate::Empty2d)[4], "Box Runner");
}

TEST(NewProjectWizard, TheBodyTakesItsSizeFromTheWindowItIsShownIn) {
  Parent parent;
  zem_gui::Context gui;
  install_fonts(gui);
  struct Case {
    ImVec2 screen;
    float width;         // min(W, 590) - 28 of the window's content area W
    float scroll_limit;  // max(H - 230, 100) of its height H
  };
  // The padding lies on both sides, so the content area is the screen less twice its width.
  const float margin = 2.0f * gui.raw()->Style.WindowPadding.x;
  // At 760 wide the cap of 590 applies and leaves 590 - 28 = 562. At 590 wide the padding brings
  // the content below the cap, so the window decides. At 330 high, 330 - 230 is already down to
  // 100 before the padding goes off, so the lower bound applies.
  const Case cases[] = {
      {ImVec2(590.0f, 520.0f), 590.0f - margin - 28.0f, 520.0f - margin - 230.0f},  // the smallest window
      {ImVec2(760.0f, 700.0f), 562.0f, 700.0f - margin - 230.0f},
      {ImVec2(640.0f, 330.0f), 562.0f, 100.0f},
  };
  for (const Case& c : cases) {
    NewProjectForm form = new_project_state_new(parent.dir.path());
    for (int k = 0; k < 3; ++k)  // a modal is sized on the frames after it opens
      zem_gui::run_frame(gui, c.screen, [&] { (void)new_project_wizard(gui, form); });
    const ImGuiWindow* box = nullptr;
    const ImGuiWindow* scroll = nullptr;
    for (const ImGuiWindow* w : gui.raw()->Windows) {
      // ImGui keeps windows from earlier frames in its list; only those drawn in the last frame
      // count.
      if (!w->Active) continue;
      const std::string_view name(w->Name);
      if (name == "new_project_wizard") box = w;
      // ImGui builds a child's name from its parent's name and an id, so the scroll area is found
      // by a part of the name.
      if (name.find("new_project_scroll") != std::string_view::npos) scroll = w;
    }
    ASSERT_TRUE(box && scroll) << c.screen.x;
    EXPECT_NEAR(box->ContentSize.x, c.width, 0.5f) << c.screen.x;
    // An upper bound only: a body shorter than the limit may take less.
    EXPECT_LE(scroll->Size.y, c.scroll_limit + 0.5f) << c.screen.y;
    EXPECT_LE(box->Size.x, c.screen.x) << "the wizard fits its window";
  }
}

}  // namespace
}  // namespace zem_editor
