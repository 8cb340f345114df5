// The Preview view in the headless GUI lane: opening, closing and
// discarding previews, the binary view's lines, sounds stopped on a new
// preview, Diagram files, script editing and saving, and what the picture
// and model views draw.
#include "zem_editor/ui/preview.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "draw_primitives.hpp"
#include "scripted_input.hpp"
#include "zem_audio/audio.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/ui/header.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/sound_preview.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::run_tool;

// Each test puts real files into a temporary project, opens one through open_path, and then draws
// headless frames in which poll_asset_preview takes in the worker's content and draws the view.
// Results are read from four places: the records in `ui` and `state`, the files on disk, the text
// logged by ImGui, and the vertices or marks left by the last frame. A click needs the target's
// mark from an earlier frame, so a frame has to follow any change made directly to the records.
// Later tests call the drawing functions without a preview, and the last group replaces the video
// decoder with shell scripts found through PATH.
const ImVec2 kPreviewScreen(1000.0f, 800.0f);

class PreviewView : public ::testing::Test {
protected:
  // Fonts go in before any frame is drawn. A failed ASSERT here makes GoogleTest skip the test
  // body, so tests may rely on `state.project` being set.
  void SetUp() override {
    install_fonts(gui);
    auto project = zem_resource::create_project(dir_.path(), "Previews");
    ASSERT_TRUE(project) << project.error().to_string();
    state.project = std::move(*project);
  }
  // Missing parent folders are made first, so "scripts/mover.x" needs no setup. The stream is a
  // temporary that closes at the end of its statement, so the bytes are in the file before put
  // returns. Binary mode and string_view keep zero bytes and line ends as given.
  void put(const std::string& path, std::string_view bytes) {
    fs::create_directories((dir_.path() / path).parent_path());
    std::ofstream(dir_.path() / path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a check that some text is absent
  // would also pass for a missing file.
  std::string read(const std::string& path) {
    std::ifstream in(dir_.path() / path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // One frame of the view alone. With no preview open, the guard leaves the frame empty instead of
  // dereferencing an empty optional.
  void frame() {
    zem_gui::run_frame(gui, kPreviewScreen, [&] {
      if (previews_of(ui).preview) poll_asset_preview(*previews_of(ui).preview, previews_of(ui), state);
    });
  }
  // Draws frames until the worker's content has arrived.
  void open_and_load(const std::string& path) {
    // The ASSERTs below return from this helper but not from the test that called it, so after a
    // failed load the caller still runs on.
    open_path(ui, view_record, state, path);
    ASSERT_TRUE(previews_of(ui).preview.has_value());
    // The worker runs beside the test, so the wait is bounded: 3000 rounds of 5 ms give it at
    // least 15 seconds before the check below fails.
    for (int i = 0; i < 3000 && std::holds_alternative<LoadingContent>(previews_of(ui).preview->content.kind); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(std::holds_alternative<LoadingContent>(previews_of(ui).preview->content.kind));
    // One more frame with the content in place, so that the marks and draw lists callers read next
    // belong to the loaded view and not to the loading one.
    frame();
  }
  // The text the library drew in one frame of the view, as its log writes
  // it (labels and buttons; coloured rich text is not logged).
  std::string logged_frame() {
    // The log must be opened and closed inside the frame it records. The text is copied out before
    // LogFinish, which clears the buffer.
    std::string text;
    zem_gui::run_frame(gui, kPreviewScreen, [&] {
      ImGui::LogToBuffer();
      if (previews_of(ui).preview) poll_asset_preview(*previews_of(ui).preview, previews_of(ui), state);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }
  // Gives the centre of a widget as the latest frames marked it. A missing mark is recorded as a
  // failure but does not stop the test: the result is then (0, 0), and a click made with it lands
  // in the corner of the screen.
  ImVec2 mark(std::string_view name) {
    const auto found = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(found, gui.marks().end()) << name;
    return found == gui.marks().end() ? ImVec2() : found->second.GetCenter();
  }
  // The lambda keeps `this`, and the steps of the returned input draw through frame(), so a click
  // also polls the preview and its effect can be checked straight after.
  testing::ScriptedInput input() {
    return testing::ScriptedInput(gui, [this] { frame(); });
  }

  // Declared first and so destroyed last: the folder outlives the state, the interface records and
  // whatever they still hold of its files.
  zem::testing::TempDir dir_{"zem-preview-view"};
  zem_gui::Context gui;
  EditorState state = new_editor_state();
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
};

TEST_F(PreviewView, BinaryFileShowsItsFirst256BytesAsOdDoes) {
  std::string bytes;
  // 7 has no factor in common with 256, so the first 256 bytes take each value once, and a wrong
  // digit for any value shows up. The remaining 44 bytes make the file longer than the view
  // displays, which is what sets `more`.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 7) % 256);
  put("data.bin", bytes);
  open_and_load("data.bin");
  const auto& binary = std::get<BinaryPreview>(previews_of(ui).preview->content.kind);
  EXPECT_TRUE(binary.more);
  const auto lines = hex_dump_lines(binary.bytes);
  // 256 bytes at 16 to a line make 16 lines, and the last starts at byte 240, which is 00f0 in
  // hexadecimal.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.back().substr(0, 4), "00f0");

  // od's lines of the same bytes, offsets cut to four digits.
  const std::string command = "od -A x -t x1 -v -N 256 " + quoted(dir_.path() / "data.bin");
  std::FILE* od = ::popen(command.c_str(), "r");
  ASSERT_NE(od, nullptr);
  std::string listing;
  char chunk[4096];
  // The pipe is read to its end before pclose, so od has written everything by then and its exit
  // status tells whether the listing is complete.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, od)) > 0;) listing.append(chunk, n);
  ASSERT_EQ(::pclose(od), 0);
  std::istringstream in(listing);
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) {
    const auto gap = line.find(' ');
    if (gap == std::string::npos || gap + 1 >= line.size()) continue;  // od's closing offset
    // od writes six offset digits and then a space before each byte. For "0000f0 90 97 ..." the
    // gap is at 6, so the four digits before it give "00f0", and three spaces and "90 97 ..."
    // follow, as in the view's own lines.
    expected.push_back(line.substr(gap - 4, 4) + "   " + line.substr(gap + 1));
  }
  EXPECT_EQ(lines, expected);
  EXPECT_NE(logged_frame().find("Binary file \xC2\xB7 first 256 bytes"), std::string::npos);

  // A short binary file shows all its bytes in a last short line.
  put("short.bin", std::string("\0\1\2\3\4\5\6\7\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11", 18));
  open_and_load("short.bin");
  // Fetched again rather than through `binary`, whose content went away when the second file
  // replaced the first preview.
  const auto& small = std::get<BinaryPreview>(previews_of(ui).preview->content.kind);
  EXPECT_FALSE(small.more);
  // The 18 bytes fill one line of 16 and leave 10 and 11 for a second line at offset 0010, with no
  // padding after them.
  EXPECT_EQ(hex_dump_lines(small.bytes),
            (std::vector<std::string>{"0000   00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", "0010   10 11"}));
  const std::string shown = logged_frame();
  EXPECT_NE(shown.find("Binary file"), std::string::npos);
  EXPECT_EQ(shown.find("first 256 bytes"), std::string::npos);
}

TEST_F(PreviewView, OpeningAnotherSoundStopsThePreviewedOne) {
  for (const char* name : {"tone.wav", "other.wav"})
    ASSERT_TRUE(run_tool("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 " +
                         quoted(dir_.path() / name)));
  open_and_load("tone.wav");
  EXPECT_NE(logged_frame().find("30.0 s"), std::string::npos);
  input().click(mark("preview_sound_play"));
  EXPECT_EQ(state.sound_preview, "tone.wav");
  {
    // The block lets go of `audio` before open_path, which has to reach the same resource to stop
    // the sound. The tone lasts 30 seconds, so it does not run out by itself before the checks
    // below.
    auto audio = state.app->world.resource_mut<zem_audio::Audio>();
    ASSERT_TRUE(zem_audio::is_preview_playing(*audio));
  }
  open_path(ui, view_record, state, "other.wav");
  auto audio = state.app->world.resource_mut<zem_audio::Audio>();
  EXPECT_FALSE(zem_audio::is_preview_playing(*audio));
  EXPECT_FALSE(state.sound_preview.has_value());
}

TEST_F(PreviewView, DiagramFilesOpenInTheDiagramViewAndItsVisibilityComesBack) {
  put("logic.zdiagram", "{}");
  ASSERT_TRUE(run_tool("convert -size 4x4 xc:red " + quoted(dir_.path() / "tile.png")));
  // Hidden at the start, so that both changes can be seen: opening the diagram shows the panel,
  // and opening the image hides it again.
  state.diagram_visible = false;
  state.selection = state.app->world.spawn_entity();
  // open_path is called directly because a diagram makes no asset preview, and open_and_load would
  // fail on its first check.
  open_path(ui, view_record, state, "logic.zdiagram");
  const DiagramState& diagram = ui.feature_states.get<DiagramState>();
  EXPECT_FALSE(previews_of(ui).preview.has_value());
  EXPECT_TRUE(previews_of(ui).preview_tab);
  EXPECT_TRUE(state.diagram_visible);
  // The optional must hold the value false. An empty one compares unequal to false, so this tells
  // "was hidden" apart from "nothing saved".
  EXPECT_EQ(diagram.saved_diagram_view, false);
  EXPECT_EQ(diagram.diagram.pinned_path, "logic.zdiagram");
  EXPECT_EQ(diagram.diagram.pinned_selection, state.selection);

  // An image opened next brings the Diagram panel's visibility back.
  open_path(ui, view_record, state, "tile.png");
  EXPECT_FALSE(state.diagram_visible);
  EXPECT_FALSE(diagram.saved_diagram_view.has_value());
  EXPECT_TRUE(previews_of(ui).preview.has_value());
}

TEST_F(PreviewView, CloseKeepsTheLastPathAndDiscardForgetsItAndTheSearch) {
  put("notes.txt", "words");
  // Text in the search lets the two ways out be told apart: it is still there after close_preview
  // and empty after discard_preview.
  ui.feature_states.get<SearchRecord>().text = "note";
  open_path(ui, view_record, state, "notes.txt");
  close_preview(state, ui, view_record);
  EXPECT_FALSE(previews_of(ui).preview.has_value());
  EXPECT_FALSE(previews_of(ui).preview_tab);
  EXPECT_EQ(previews_of(ui).preview_path, "notes.txt");
  EXPECT_EQ(ui.feature_states.get<SearchRecord>().text, "note");

  open_path(ui, view_record, state, "notes.txt");
  // With this panel hidden beforehand, the last check after the discard asks that
  // central_view_flag be true all the same.
  panel_shown(view_record, *editor_registry().find_panel("view_4")) = false;
  discard_preview(ui, view_record, state);
  EXPECT_FALSE(previews_of(ui).preview.has_value());
  EXPECT_FALSE(previews_of(ui).preview_path.has_value());
  EXPECT_TRUE(ui.feature_states.get<SearchRecord>().text.empty());
  EXPECT_TRUE(central_view_flag(editor_registry(), view_record));

  // Without a project the tab shows, but nothing is previewed.
  state.project.reset();
  // The path is still remembered as a request for the tab, but without a project there is no
  // folder to resolve it in, so preview_tab is set while `preview` stays empty.
  open_path(ui, view_record, state, "notes.txt");
  EXPECT_TRUE(previews_of(ui).preview_tab);
  EXPECT_FALSE(previews_of(ui).preview.has_value());
}

TEST_F(PreviewView, ThePreviewTabReopensTheLastFileWhileItExists) {
  put("notes.txt", "words");
  open_path(ui, view_record, state, "notes.txt");
  close_preview(state, ui, view_record);
  // This test draws through a context because the tab button belongs to the central view around
  // the preview. After close_preview, frame() would have nothing to draw and so no "open_preview"
  // mark to offer.
  EditorContext ctx(editor_registry(), state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.lend_state(view_record);
  ctx.set_gui(&gui);
  // The search compares each panel's slot through the projection. The range holds pointers, hence
  // the double dereference below: once for the iterator and once for the panel.
  const auto centre = std::ranges::find(editor_registry().panels(), PanelSlot::Centre, &PanelSpec::slot);
  ASSERT_NE(centre, editor_registry().panels().end());
  const auto view = [&] { zem_gui::run_frame(gui, kPreviewScreen, [&] { central_view_contents(ctx, **centre); }); };
  // A first frame records the tab's mark, which the click below looks up.
  view();
  testing::ScriptedInput tab(gui, view);
  tab.click(mark("open_preview"));
  ASSERT_TRUE(previews_of(ui).preview.has_value());
  EXPECT_EQ(previews_of(ui).preview->path, "notes.txt");
  EXPECT_TRUE(previews_of(ui).preview_tab);

  // Gone from the disk: the tab opens empty.
  close_preview(state, ui, view_record);
  fs::remove(dir_.path() / "notes.txt");
  view();
  tab.click(mark("open_preview"));
  EXPECT_TRUE(previews_of(ui).preview_tab);
  EXPECT_FALSE(previews_of(ui).preview.has_value());
}

TEST_F(PreviewView, AWorkerThatSendsNothingEndsInAnError) {
  put("notes.txt", "words");
  open_path(ui, view_record, state, "notes.txt");
  // A receiver whose sender is gone stands for a worker that ended silently.
  auto [sender, receiver] = zem::make_channel<zem::Result<PreviewContent>>(1);
  // Destroying the sender closes the channel while nothing has been sent, so the poll finds a
  // receiver that can never deliver.
  sender.reset();
  // This also replaces the receiver of the real worker, whose text could otherwise arrive and hide
  // the error. One frame is then enough, as the closed channel is noticed at the first poll.
  previews_of(ui).preview->content = {LoadingContent{std::move(receiver), CancelOnDrop()}};
  frame();
  const auto* error = std::get_if<ErrorContent>(&previews_of(ui).preview->content.kind);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "The preview could not be loaded.");
}

TEST_F(PreviewView, ScriptEditTypeSaveWritesTheFileAndSaysSo) {
  put("scripts/mover.x", "CREATE x\n");
  open_and_load("scripts/mover.x");
  auto in = input();
  in.click(mark("preview_edit"));
  ASSERT_TRUE(previews_of(ui).preview->editing);
  in.click(mark("script_code"));
  // End takes the caret to the end of its line, so the words typed next stay together after the
  // code instead of splitting it where the click landed.
  gui.key_event(zem_gui::KeyEvent{
      .key = zem_gui::NamedKey::End, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
  frame();
  gui.text_input("# moved");
  frame();
  EXPECT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text.find("# moved") != std::string::npos,
            true);
  in.click(mark("script_save"));
  // The script view's own save writes the file and leaves editing. The header's save, tested
  // further down, writes the same way but stays in editing.
  EXPECT_NE(read("scripts/mover.x").find("# moved"), std::string::npos);
  EXPECT_FALSE(previews_of(ui).preview->editing);
  ASSERT_TRUE(state.status.has_value());
  EXPECT_EQ(state.status->text, "Saved scripts/mover.x");
}

// A script with a pictograph, a family joined by U+200D and a heart with
// U+FE0F is saved with its bytes as they were, plus what was typed: a
// letter and a pictograph.
TEST_F(PreviewView, ASavedScriptKeepsItsPictographsAndTypedOnes) {
  const std::string line =
      "# \xF0\x9F\x8E\xAE pad \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
      "\xE2\x9D\xA4\xEF\xB8\x8F";
  put("scripts/pad.x", line + "\nCREATE x\n");
  open_and_load("scripts/pad.x");
  auto in = input();
  in.click(mark("preview_edit"));
  ASSERT_TRUE(previews_of(ui).preview->editing);
  in.click(mark("script_code"));
  // To the end of the first line, wherever the click left the caret.
  for (int i = 0; i < 3; ++i) in.key(zem_gui::NamedKey::Up);
  // The text has two lines and an empty one after the last newline, so at most two Ups reach the
  // top and a third does no harm. End then puts the caret behind the heart, the spot where the
  // expected text has the typed characters.
  in.key(zem_gui::NamedKey::End);
  gui.text_input("z");
  frame();
  gui.text_input("\xF0\x9F\x8E\xB2");  // 🎲
  frame();
  in.click(mark("script_save"));
  ASSERT_TRUE(state.status.has_value());
  EXPECT_EQ(state.status->text, "Saved scripts/pad.x");
  const std::string saved = read("scripts/pad.x");
  // The whole file is compared, so a joiner or variation selector lost on the way through the text
  // field fails here, even if the picture on screen would look much the same.
  EXPECT_EQ(saved, line + "z\xF0\x9F\x8E\xB2\nCREATE x\n");
  EXPECT_EQ(saved.find('\0'), std::string::npos);
  // These three bytes are U+FFFD, the character text libraries put in place of one they cannot
  // hold. The pictographs lie above U+FFFF, so they would not fit a 16-bit ImWchar.
  EXPECT_EQ(saved.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(PreviewView, AFailedSaveKeepsTheEditsAndEditingAndCancelRestores) {
  put("scripts/mover.x", "CREATE x\n");
  open_and_load("scripts/mover.x");
  // Turning editing on sets the loaded text aside in kept_text, the copy that cancel brings back.
  // The assignment to `text` below then stands for typing.
  set_script_preview_editing(*previews_of(ui).preview, true);
  auto& text = std::get<TextPreview>(previews_of(ui).preview->content.kind).text;
  text = "CREATE y\n";
  // A folder in the way of the file makes the write fail.
  fs::remove(dir_.path() / "scripts/mover.x");
  // The inner folder keeps the blocking one from being empty, so a plain remove of the path cannot
  // clear the way for the write either.
  fs::create_directories(dir_.path() / "scripts/mover.x/inside");
  // Editing was switched on without a click, so this frame is what draws the save and cancel
  // buttons and their marks.
  frame();
  input().click(mark("script_save"));
  EXPECT_TRUE(previews_of(ui).preview->editing);
  EXPECT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text, "CREATE y\n");
  EXPECT_EQ(previews_of(ui).preview->kept_text, "CREATE x\n");

  // Cancel puts "CREATE x" back from kept_text and empties it. This works after the failed save
  // because that save left kept_text at the loaded text.
  input().click(mark("script_cancel"));
  EXPECT_FALSE(previews_of(ui).preview->editing);
  EXPECT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text, "CREATE x\n");
  EXPECT_FALSE(previews_of(ui).preview->kept_text.has_value());
}

TEST_F(PreviewView, AScriptShownCutShortCannotBeEdited) {
  put("scripts/big.x", std::string(300 * 1024, 'a'));
  open_and_load("scripts/big.x");
  // 300 KiB is past the 256 KiB the view loads, so the text in memory is just the beginning of the
  // file.
  ASSERT_TRUE(std::get<TextPreview>(previews_of(ui).preview->content.kind).truncated);
  EXPECT_NE(logged_frame().find("Showing the first 256 KiB"), std::string::npos);
  input().click(mark("preview_edit"));
  EXPECT_FALSE(previews_of(ui).preview->editing);
  // The refusal is checked below the button too, in the function that starts editing and in the
  // one that saves. Writing the shortened text back would cut the file to 256 KiB, so the last
  // check wants its full 307,200 bytes.
  set_script_preview_editing(*previews_of(ui).preview, true);
  EXPECT_FALSE(previews_of(ui).preview->editing);
  EXPECT_FALSE(save_previewed_script(*previews_of(ui).preview, state));
  EXPECT_EQ(read("scripts/big.x").size(), 300u * 1024);
}

// The vertices of the draw commands that sample `texture`.
std::vector<ImDrawVert> vertices_of(const zem_gui::Context& gui, ImTextureID texture) {
  std::vector<ImDrawVert> out;
  for (const auto& list : gui.record())
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture) continue;
      // Corners are looked up through the index buffer, with the command's index and vertex
      // offsets added, so a shared vertex comes once for each use: a quad of two triangles yields
      // six entries and not four.
      for (unsigned i = 0; i < cmd.ElemCount; ++i)
        out.push_back(
            list->VtxBuffer[static_cast<int>(list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset)]);
    }
  return out;
}

TEST_F(PreviewView, APictureIsDrawnOverTheCheckerboardAtTwiceItsSize) {
  ASSERT_TRUE(run_tool("convert -size 100x50 xc:'#ff8000' " + quoted(dir_.path() / "tile.png")));
  open_and_load("tile.png");
  const auto& image = std::get<ImageContent>(previews_of(ui).preview->content.kind);
  ASSERT_TRUE(image.texture.has_value());
  EXPECT_FALSE(image.pending.has_value());
  const auto drawn = vertices_of(gui, *image.texture);
  // One textured quad is two triangles, so six corners. More would mean that the texture was drawn
  // more than once.
  ASSERT_EQ(drawn.size(), 6u);
  // The box starts from a real corner and then grows, so no point outside the picture can widen
  // it. The image is 100 by 50 and there is room to spare, so it comes out at 200 by 100.
  ImRect picture(drawn[0].pos, drawn[0].pos);
  for (const auto& v : drawn) picture.Add(v.pos);
  EXPECT_FLOAT_EQ(picture.GetWidth(), 200.0f);
  EXPECT_FLOAT_EQ(picture.GetHeight(), 100.0f);
  // The grey ground and its darker cells lie under the picture, drawn first.
  bool ground = false, cell = false;
  for (const auto& list : gui.record())
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (!picture.Contains(v.pos)) continue;
      ground |= v.col == IM_COL32(45, 45, 45, 255);
      cell |= v.col == IM_COL32(53, 53, 53, 255);
    }
  EXPECT_TRUE(ground);
  EXPECT_TRUE(cell);
}

// Draws only the model view, at the given angles.
std::vector<ImDrawVert> model_vertices(zem_gui::Context& gui, std::span<const PreviewTriangle> triangles, float yaw,
                                       float pitch, float* side = nullptr) {
  float zoom = 1.0f;
  // Background vertices are sorted out by colour with the alpha byte masked off, because the
  // smoothed edge of a filled shape has vertices of the same colour at alpha 0.
  std::vector<ImDrawVert> out;
  zem_gui::run_frame(gui, ImVec2(400.0f, 400.0f), [&] {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Measured before the view is drawn, since drawing moves the cursor and leaves less room to
    // report.
    if (side) *side = std::min(avail.x, avail.y);
    // The window's draw list may already hold vertices, so those added by the view start at this
    // index.
    const int first = list->VtxBuffer.Size;
    asset_preview_animated_drawing(gui, triangles, yaw, pitch, zoom);
    // What the view added, less its background.
    for (int i = first; i < list->VtxBuffer.Size; ++i)
      if ((list->VtxBuffer[i].col & 0x00FFFFFFu) != (IM_COL32(27, 26, 32, 0) & 0x00FFFFFFu))
        out.push_back(list->VtxBuffer[i]);
  });
  return out;
}

PreviewTriangle facing_triangle(float z, std::array<float, 4> color) {
  // The corners run counter-clockwise with y upwards, which is the front side at zero yaw and
  // pitch. A larger z is nearer to the viewer.
  return {color, {{{-0.5f, -0.5f, z}, {0.5f, -0.5f, z}, {0.0f, 0.5f, z}}}};
}

TEST_F(PreviewView, ModelTrianglesArePaintedFarthestFirstKeepingTheOrderOfEqualDepths) {
  const std::vector<PreviewTriangle> triangles = {
      facing_triangle(0.5f, {1, 0, 0, 1}),   // near
      facing_triangle(-0.5f, {0, 1, 0, 1}),  // far
      facing_triangle(0.0f, {0, 0, 1, 1}),   // middle, listed before its twin
      facing_triangle(0.0f, {1, 1, 0, 1}),
      // Seen from behind: dropped.
      {{1, 1, 1, 1}, {{{-0.5f, -0.5f, 0.9f}, {0.0f, 0.5f, 0.9f}, {0.5f, -0.5f, 0.9f}}}},
  };
  float side = 0.0f;
  const auto drawn = model_vertices(gui, triangles, 0.0f, 0.0f, &side);
  // Four of the five triangles survive, with three vertices each.
  ASSERT_EQ(drawn.size(), 12u);
  // Facing the viewer the light term is 0.597, so each channel is 255 × shade.
  const auto shade = static_cast<unsigned>(255.0f * (0.42f + 0.58f * 0.5970223f));
  // The shade works out as 255 × (0.42 + 0.58 × 0.597) = 195 after truncation. Painting goes from
  // z -0.5 over the two at 0 to 0.5, so green, blue, yellow, red. Blue before yellow shows that
  // the sort keeps the listed order of equal depths.
  const std::vector<ImU32> order = {IM_COL32(0, shade, 0, 255), IM_COL32(0, 0, shade, 255),
                                    IM_COL32(shade, shade, 0, 255), IM_COL32(shade, 0, 0, 255)};
  for (std::size_t t = 0; t < order.size(); ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(drawn[t * 3 + k].col, order[t]) << "triangle " << t;
  // Scaled by 0.3 of the smaller side about the canvas centre.
  EXPECT_NEAR(drawn[1].pos.x - drawn[0].pos.x, side * 0.3f, 0.01f);

  // Seen exactly edge-on, nothing but the background is drawn.
  const std::vector<PreviewTriangle> edge_on = {
      {{1, 0, 0, 1}, {{{0.0f, -0.5f, -0.5f}, {0.0f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}}}},
      {{0, 1, 0, 1}, {{{0.0f, -0.5f, 0.5f}, {0.0f, -0.5f, -0.5f}, {0.0f, 0.5f, 0.0f}}}}};
  // All corners have x = 0, so both triangles project onto a line without area. They are listed
  // with opposite windings, so neither direction may let such a triangle through.
  EXPECT_TRUE(model_vertices(gui, edge_on, 0.0f, 0.0f).empty());
}

TEST_F(PreviewView, AGlbModelIsOneMeshOfItsFrontFacesAndResetViewRestoresTheAngles) {
  const fs::path box = "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
  // The model comes from a system package, so a machine without it skips the test instead of
  // failing it.
  if (!fs::is_regular_file(box)) GTEST_SKIP() << "assimp-testmodels is not installed";
  fs::copy_file(box, dir_.path() / "box.glb");
  open_and_load("box.glb");
  EXPECT_EQ(previews_of(ui).preview->yaw, -0.6f);
  EXPECT_EQ(previews_of(ui).preview->pitch, 0.3f);
  EXPECT_EQ(previews_of(ui).preview->zoom, 1.0f);
  // Three faces of the box face the viewer at the opening angles.
  std::size_t shaded = 0;
  for (const auto& list : gui.record()) {
    const ImU32 fill = IM_COL32(27, 26, 32, 255);
    // Counts opaque vertices that are not the background and use the white texel of the font
    // atlas, as untextured fills do. Each list is counted separately and the largest count is
    // kept, so small amounts in other windows do not add up to a pass.
    std::size_t here = 0;
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col != fill && (v.col >> 24) == 255 && v.uv.x == list->_Data->TexUvWhitePixel.x) ++here;
    shaded = std::max(shaded, here);
  }
  // Three visible faces of two triangles each, at three vertices per triangle, make 18.
  EXPECT_GE(shaded, 18u);

  auto in = input();
  const ImVec2 centre = mark("preview_model");
  // Moving right turns yaw up from -0.6 past zero. Moving 400 points up would carry pitch beyond
  // its limit, so it stops at -1.56, just short of a quarter turn (about 1.571).
  in.drag_to(centre, ImVec2(centre.x + 100.0f, centre.y - 400.0f));
  in.release();
  EXPECT_GT(previews_of(ui).preview->yaw, 0.0f);
  EXPECT_EQ(previews_of(ui).preview->pitch, -1.56f);
  // Scrolling far in and far out stops at 5 and at 0.3.
  gui.pointer_moved(centre);
  // The wheel goes to whatever is under the pointer, which the drag had left 400 points higher, so
  // it was moved back to the middle first. Four large steps go well past the limit, and the exact
  // comparison shows that zoom is clamped.
  for (int i = 0; i < 4; ++i) {
    gui.wheel(0.0f, 10.0f);
    frame();
  }
  EXPECT_EQ(previews_of(ui).preview->zoom, 5.0f);
  for (int i = 0; i < 4; ++i) {
    gui.wheel(0.0f, -10.0f);
    frame();
  }
  EXPECT_EQ(previews_of(ui).preview->zoom, 0.3f);
  in.click(mark("preview_reset_view"));
  EXPECT_EQ(previews_of(ui).preview->yaw, -0.6f);
  EXPECT_EQ(previews_of(ui).preview->pitch, 0.3f);
  EXPECT_EQ(previews_of(ui).preview->zoom, 1.0f);
}

TEST_F(PreviewView, StoppingAVideoLeavesNoDecoderProcess) {
  ASSERT_TRUE(run_tool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x180:rate=24 -t 20 " +
                       quoted(dir_.path() / "clip.mp4")));
  open_and_load("clip.mp4");
  auto in = input();
  in.click(mark("preview_video_play"));
  auto& video = std::get<VideoContent>(previews_of(ui).preview->content.kind);
  ASSERT_TRUE(video.playback) << previews_of(ui).preview_message;
  // Taken while the playback exists. The second click on the same button destroys it, and the
  // process id with it.
  const pid_t decoder = video.playback->video_pid();
  in.click(mark("preview_video_play"));
  EXPECT_FALSE(video.playback);
  // Reaped: the id names no child of ours any more, not even a zombie.
  errno = 0;
  // With WNOHANG, a decoder still running would give 0 and a finished one not yet waited for would
  // give its id. -1 with ECHILD remains for a child that has already been collected.
  EXPECT_EQ(::waitpid(decoder, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PreviewView, ClosingBeforeTheWorkerFinishesLeavesTheNextPreviewAlone) {
  put("first.txt", "first words");
  put("second.txt", "second words");
  open_path(ui, view_record, state, "first.txt");
  // Closed with no frame in between, so nothing has received the first worker's result yet.
  close_preview(state, ui, view_record);
  open_and_load("second.txt");
  EXPECT_EQ(previews_of(ui).preview->path, "second.txt");
  EXPECT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text, "second words");
  // The first worker's late result goes nowhere.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text, "second words");
}

TEST_F(PreviewView, TheCaretStandsBeforeTheLetterATabPushedAlong) {
  put("scripts/mover.x", "CREATE x\n");
  open_and_load("scripts/mover.x");
  set_script_preview_editing(*previews_of(ui).preview, true);
  testing::plain_drawing(gui);
  auto in = input();
  frame();
  in.click(mark("script_code"));
  in.key(zem_gui::NamedKey::Home);
  in.key(zem_gui::NamedKey::Tab);
  // Tab must go into the text as a character and not move the focus. The rest of the test depends
  // on this, as the tab is what shifts the C to the right.
  ASSERT_EQ(std::get<TextPreview>(previews_of(ui).preview->content.kind).text, "\tCREATE x\n");
  frame();
  const testing::Primitives drawn = testing::read_primitives(gui.record());
  const ImRect field = gui.marks().at(zem_gui::mark_id("script_code"));
  // The caret is recognised by its colour, as a line segment drawn in the theme's strong text
  // colour. Requiring exactly one makes sure that no other line is mistaken for it.
  const std::vector<testing::Segment> carets = drawn.segments_of(to_gui(palette(theme_is_light()).strong_text));
  ASSERT_EQ(carets.size(), 1u);
  // The first glyph of the script's first line, the C the Tab moved.
  std::optional<testing::Glyph> first;
  // Keeps the glyphs right of the field's left edge whose centre lies between the caret's top and
  // bottom, so on the caret's row, and takes the leftmost. The tab itself draws no glyph, which
  // leaves the C.
  for (const testing::Glyph& g : drawn.glyphs)
    if (g.min.x > field.Min.x && g.centre().y > carets[0].a.y && g.centre().y < carets[0].b.y &&
        (!first || g.min.x < first->min.x))
      first = g;
  ASSERT_TRUE(first);
  EXPECT_NEAR(carets[0].a.x, first->min.x, 2.0f);
}

TEST_F(PreviewView, AnEmptyScriptInEditingHasOneLineNumber) {
  put("scripts/empty.x", "");
  open_and_load("scripts/empty.x");
  set_script_preview_editing(*previews_of(ui).preview, true);
  // An empty file must load as text for this to hold, since editing works on a TextPreview.
  ASSERT_TRUE(previews_of(ui).preview->editing);
  const std::string shown = logged_frame();
  // The line number is looked for with three spaces before it, so a 1 or 2 elsewhere in the view
  // is less likely to match.
  EXPECT_NE(shown.find("   1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("   2"), std::string::npos) << shown;
  EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id("script_save")));
  EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id("script_cancel")));
}

TEST_F(PreviewView, TheHeadersSaveWritesTheEditedScriptAndEditingStaysOn) {
  put("scripts/mover.x", "CREATE x\n");
  open_and_load("scripts/mover.x");
  set_script_preview_editing(*previews_of(ui).preview, true);
  std::get<TextPreview>(previews_of(ui).preview->content.kind).text = "CREATE y\n";
  // The header in its strip across the top of a window as wide as the
  // header tests', as the main window docks it.
  const ImVec2 window(1280.0f, 800.0f);
  // Just the header is drawn here, not the preview, so the save has to find the edited script
  // through the records.
  const auto header = [&] {
    zem_gui::run_frame(gui, window, [&] {
      ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
      ImGui::SetNextWindowSize(ImVec2(window.x, 64.0f));
      ImGui::Begin("##header", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      header_panel(gui, state, ui, shell);
      ImGui::End();
    });
  };
  // Right-to-left rows take their widths from the frame before.
  header();
  header();
  testing::ScriptedInput(gui, header).click(mark("header_save"));
  EXPECT_EQ(read("scripts/mover.x"), "CREATE y\n");
  EXPECT_TRUE(previews_of(ui).preview->editing);
  // kept_text moves on to the saved text, so a cancel after this save would return to "CREATE y"
  // and not to the text first loaded.
  EXPECT_EQ(previews_of(ui).preview->kept_text, "CREATE y\n");
  ASSERT_TRUE(state.status.has_value());
  EXPECT_EQ(state.status->text, "Saved scripts/mover.x");
}

TEST_F(PreviewView, ModelControlsSayWhenTheGeometryIsSampled) {
  // A flat strip of triangles facing the viewer.
  const auto strip = [](int count) {
    std::string text;
    // Each triangle gets three vertices of its own, and OBJ counts vertices from 1: triangle 0
    // uses 1, 2, 3 and triangle 1 uses 4, 5, 6.
    for (int i = 0; i < count; ++i) text += fmt::format("v {} 0 0\nv {} 0 0\nv {} 1 0\n", i, i + 1, i);
    for (int i = 0; i < count; ++i) text += fmt::format("f {} {} {}\n", i * 3 + 1, i * 3 + 2, i * 3 + 3);
    return text;
  };
  put("small.obj", strip(24000));
  put("large.obj", strip(48001));
  open_and_load("large.obj");
  std::string shown = logged_frame();
  // The label gives the file's own count even when fewer triangles are drawn. 48001 is one more
  // than twice the 24000 of the small file, which is still shown whole.
  EXPECT_NE(shown.find("48001 triangles"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Sampled geometry"), std::string::npos) << shown;
  EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id("preview_reset_view")));
  open_and_load("small.obj");
  shown = logged_frame();
  EXPECT_NE(shown.find("24000 triangles"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Sampled geometry"), std::string::npos) << shown;
}

// The image quads and checker cells of one picture drawn alone into an
// area of `area` points.
struct PictureDrawn {
  ImVec2 origin;                // the area's top left
  std::optional<ImRect> image;  // the texture's quad
  std::vector<ImRect> cells;    // the darker checker cells
  bool ground = false;          // the grey ground under them
};
// Draws one white picture in a child window and reads the result back from the draw lists. The
// texture is freed at the end, after its id has served to pick out the commands that sample it.
PictureDrawn draw_picture(zem_gui::Context& gui, ImVec2 area, std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. The product is taken in size_t, so it cannot overflow the 32 bits of the
  // two sizes.
  const ImTextureID texture = gui.add_texture("asset-preview", static_cast<int>(width), static_cast<int>(height),
                                              std::vector<unsigned char>(std::size_t{width} * height * 4, 255), true);
  PictureDrawn out;
  zem_gui::run_frame(gui, ImVec2(1200.0f, 1200.0f), [&] {
    // Read before the child begins, when the cursor stands where the child's top left corner will
    // be. A child without a border has no padding, so the picture gets the full `area`.
    out.origin = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("area", area, false, ImGuiWindowFlags_NoScrollbar);
    asset_preview_drawing(gui, texture, width, height);
    ImGui::EndChild();
  });
  for (const auto& list : gui.record()) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImVec2 p =
            list->VtxBuffer[static_cast<int>(list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset)].pos;
        if (!out.image) out.image = ImRect(p, p);
        out.image->Add(p);
      }
    }
    // Filled rectangles are four vertices each.
    for (int v = 0; v + 3 < list->VtxBuffer.Size; ++v) {
      const ImU32 col = list->VtxBuffer[v].col;
      if (col != IM_COL32(53, 53, 53, 255) && col != IM_COL32(45, 45, 45, 255)) continue;
      ImRect r(list->VtxBuffer[v].pos, list->VtxBuffer[v].pos);
      for (int k = 1; k < 4; ++k) r.Add(list->VtxBuffer[v + k].pos);
      if (col == IM_COL32(53, 53, 53, 255))
        out.cells.push_back(r);
      else
        out.ground = true;
      // Together with the loop's own step this jumps four vertices, past the rectangle just read.
      // Other vertices are passed one at a time, so a rectangle is found at whatever index it
      // starts.
      v += 3;
    }
  }
  gui.free_texture(texture);
  return out;
}

TEST_F(PreviewView, APictureIsScaledAtMostTwiceCentredAndCheckered) {
  struct Case {
    const char* what;
    ImVec2 area;
    std::uint32_t width, height;
    ImVec2 size;
  };
  // The scale is the smallest of 2, area width over picture width, and area height over picture
  // height. The cases give min(2, 10, 20) = 2, min(2, 0.5, 1) = 0.5 and min(2, 1.5, 0.45) = 0.45,
  // so each of the three limits decides once.
  const Case cases[] = {
      {"enlarged, but at most twice", ImVec2(1000, 1000), 100, 50, ImVec2(200, 100)},
      {"reduced to fit", ImVec2(50, 50), 100, 50, ImVec2(50, 25)},
      {"fitted to the narrower side", ImVec2(300, 90), 200, 200, ImVec2(90, 90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureDrawn drawn = draw_picture(gui, c.area, c.width, c.height);
    ASSERT_TRUE(drawn.image.has_value());
    EXPECT_FLOAT_EQ(drawn.image->GetWidth(), c.size.x);
    EXPECT_FLOAT_EQ(drawn.image->GetHeight(), c.size.y);
    // The space left over is split evenly. In the first case that is (1000 - 200) / 2 = 400 points
    // on the left and (1000 - 100) / 2 = 450 above.
    EXPECT_FLOAT_EQ(drawn.image->Min.x, drawn.origin.x + (c.area.x - c.size.x) * 0.5f);
    EXPECT_FLOAT_EQ(drawn.image->Min.y, drawn.origin.y + (c.area.y - c.size.y) * 0.5f);
    EXPECT_TRUE(drawn.ground);
  }

  // A picture 30 points wide: three columns and rows of 12-point cells,
  // every other one darker, the last column and row cut to 6 points.
  const PictureDrawn small = draw_picture(gui, ImVec2(1000, 1000), 15, 15);
  ASSERT_TRUE(small.image.has_value());
  ASSERT_FLOAT_EQ(small.image->GetWidth(), 30.0f);
  std::vector<std::array<float, 4>> cells;  // left, top, width, height from the picture's corner
  for (const ImRect& r : small.cells)
    cells.push_back({r.Min.x - small.image->Min.x, r.Min.y - small.image->Min.y, r.GetWidth(), r.GetHeight()});
  // Sorted by left edge and then top, so the check does not depend on the order in which the cells
  // are drawn.
  std::ranges::sort(cells);
  // The dark cells are those whose column and row add up to an even number, five of the nine.
  // Cells in the third column or row start at 24 and are cut to 30 - 24 = 6.
  EXPECT_EQ(cells, (std::vector<std::array<float, 4>>{
                       {0, 0, 12, 12}, {0, 24, 12, 6}, {12, 12, 12, 12}, {24, 0, 6, 12}, {24, 24, 6, 6}}));
}

TEST_F(PreviewView, AModelPastTheSixteenBitIndexRangeIsDrawnWhole) {
  // 24,000 triangles facing the viewer, each a little farther right and
  // nearer than the one before: painted in list order, left to right.
  std::vector<PreviewTriangle> triangles;
  // With three vertices each, 24,000 triangles need 72,000, more than the 65,536 a 16-bit index
  // can reach. Without vertex offsets in the draw commands, later indices would wrap around to
  // earlier triangles.
  const int count = static_cast<int>(kModelPreviewTriangles);
  for (int i = 0; i < count; ++i) {
    // x rises by 1.5 / 24,000 = 0.0000625 per triangle, which at 0.3 of an 800-point side is about
    // 0.015 points: small, but enough for the strict comparison at the end.
    const float x = -1.0f + 1.5f * static_cast<float>(i) / static_cast<float>(count);
    const float z = static_cast<float>(i) / static_cast<float>(count);
    triangles.push_back({{1, 1, 1, 1}, {{{x, -0.5f, z}, {x + 0.5f, -0.5f, z}, {x, 0.5f, z}}}});
  }
  float yaw = 0.0f, pitch = 0.0f, zoom = 1.0f;
  zem_gui::run_frame(gui, ImVec2(800.0f, 800.0f),
                     [&] { asset_preview_animated_drawing(gui, triangles, yaw, pitch, zoom); });
  // Every index the draw commands use, resolved through their vertex
  // offsets: each triangle's first corner lies right of the one before.
  const auto shade = static_cast<unsigned>(255.0f * (0.42f + 0.58f * 0.5970223f));
  const ImU32 shaded = IM_COL32(shade, shade, shade, 255);
  std::vector<ImDrawVert> corners;
  for (const auto& list : gui.record())
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const int at = static_cast<int>(list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset);
        ASSERT_LT(at, list->VtxBuffer.Size);
        // Every third index is the first corner of a triangle. The colour leaves out the
        // background and anything else in the frame, so one corner per model triangle should
        // remain.
        if (i % 3 == 0 && list->VtxBuffer[at].col == shaded) corners.push_back(list->VtxBuffer[at]);
      }
  ASSERT_EQ(corners.size(), triangles.size());
  for (std::size_t t = 1; t < corners.size(); ++t)
    ASSERT_GT(corners[t].pos.x, corners[t - 1].pos.x) << "triangle " << t;
}

// Decoders standing in for GStreamer on a private search path: the view
// shows what becomes of a playback by how its decoder ends.
class PreviewVideo : public PreviewView {
protected:
  // The base class goes first, as it makes the project the clip is written into. The clip's
  // content is no real video, so a playback can only come from the script that a test installs.
  void SetUp() override {
    PreviewView::SetUp();
    fs::create_directories(bin_);
    put("clip.avi", "a video only the stand-in reads");
  }
  // Installs a shell script under the decoder's name. The stream closes before the permissions are
  // set, so the file is no longer open for writing when it is run.
  void decoder(std::string_view body) {
    const fs::path program = bin_ / "gst-launch-1.0";
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  // Plays the clip and draws frames until playback has stopped.
  VideoContent& play_to_the_end() {
    open_and_load("clip.avi");
    auto& video = std::get<VideoContent>(previews_of(ui).preview->content.kind);
    input().click(mark("preview_video_play"));
    // An empty message means that the decoder could be started. What it does after that is
    // reported in the video's status.
    EXPECT_TRUE(previews_of(ui).preview_message.empty()) << previews_of(ui).preview_message;
    // Frames must go on being drawn, because it is polling that notices the decoder's end and
    // clears `playback`. The wait is limited to 3000 rounds of 5 ms.
    for (int i = 0; i < 3000 && video.playback; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. The
    // reference returned points into the open preview and lasts until its content is replaced.
    EXPECT_FALSE(video.playback);
    return video;
  }

  // Must stay above path_, which is built from it. PATH then names this folder and nothing else,
  // so a real decoder is not found, and the tests here call ffmpeg, cat and sleep by their full
  // paths.
  fs::path bin_ = dir_.path() / "bin";
  zem::testing::ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(PreviewVideo, ADecoderThatEndsBeforeAnyPictureShowsThatNothingPlayed) {
  decoder("exit 0");
  const VideoContent& video = play_to_the_end();
  EXPECT_EQ(video.status, "The video could not be played");
  EXPECT_FALSE(video.texture.has_value());
}

TEST_F(PreviewVideo, ADecoderThatFailsShowsItCouldNotPlay) {
  decoder("exit 1");
  // The exit status makes the difference: ending with 0 and no picture says that nothing could be
  // played, while 1 is reported as a failure of the decoder.
  EXPECT_EQ(play_to_the_end().status, "The local decoder could not play this video.");
}

TEST_F(PreviewVideo, AllPicturesAreShownBeforePlaybackEnds) {
  // Three pictures of ffmpeg's test pattern, written at once, then the end.
  const fs::path stream = dir_.path() / "frames.mjpg";
  ASSERT_TRUE(
      run_tool("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=24 -frames:v 3 "
               "-f image2pipe -c:v mjpeg " +
               quoted(stream)));
  // The stream is made beforehand, so cat writes the three pictures in one go and may be gone
  // before the view has taken the first. The end must therefore wait until the pictures already
  // received have been shown.
  decoder("exec /bin/cat " + quoted(stream));
  const VideoContent& video = play_to_the_end();
  EXPECT_EQ(video.status, "Playback ended");
  ASSERT_TRUE(video.texture.has_value());
  EXPECT_EQ(video.width, 640u);
  EXPECT_EQ(video.height, 360u);
}

TEST_F(PreviewVideo, PlayStopsTheSoundPreviewFirst) {
  ASSERT_TRUE(run_tool("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 " +
                       quoted(dir_.path() / "tone.wav")));
  // With exec, sleep takes the place of the shell and keeps its process id, so stopping the
  // playback ends sleep itself and leaves no child of the shell behind.
  decoder("exec /bin/sleep 60");
  open_and_load("clip.avi");
  // Started by a direct call, because the open preview is the video and has no button for the
  // sound.
  toggle_sound_preview(state, "tone.wav");
  {
    auto audio = state.app->world.resource_mut<zem_audio::Audio>();
    ASSERT_TRUE(zem_audio::is_preview_playing(*audio));
  }
  input().click(mark("preview_video_play"));
  auto& video = std::get<VideoContent>(previews_of(ui).preview->content.kind);
  ASSERT_TRUE(video.playback) << previews_of(ui).preview_message;
  {
    auto audio = state.app->world.resource_mut<zem_audio::Audio>();
    EXPECT_FALSE(zem_audio::is_preview_playing(*audio));
  }
  EXPECT_FALSE(state.sound_preview.has_value());
  input().click(mark("preview_video_play"));
  EXPECT_FALSE(video.playback);
}

}  // namespace
}  // namespace zem_editor
