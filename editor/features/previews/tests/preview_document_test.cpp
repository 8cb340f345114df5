// The Preview document's rows in a registry of their own, beside a stand-in
// for the Diagram View (a document of diagram files) and the Game View.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <imgui.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_previews/feature.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_editor_previews/preview_document.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

struct Neighbours {
  static constexpr std::string_view kTypeName = "zem_editor::PreviewTestNeighbours";
  std::string diagram;  // the diagram file shown; empty: closed
  bool game_view = true;
  int game_view_hidden = 0;
};
Neighbours& neighbours(EditorContext& ctx) { return ctx.state<Neighbours>(); }

constexpr DocumentSpec kDiagramView[] = {
    {.tab_title = "Diagram View",
     .mark = "diagram_view",
     .is_open = [](const EditorContext& ctx) { return !ctx.state<Neighbours>().diagram.empty(); },
     .open_path =
         [](EditorContext& ctx, std::string_view path) {
           const bool takes = path.ends_with(".zdiagram");
           neighbours(ctx).diagram = takes ? std::string(path) : std::string();
           return takes;
         },
     .draw = [](EditorContext&) {},
     .leave =
         [](EditorContext& ctx) {
           neighbours(ctx).diagram.clear();
           return true;
         }},
};
constexpr PanelSpec kGameView[] = {
    {.title = "Game View",
     .mark = "view_4",
     .slot = PanelSlot::Centre,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return neighbours(ctx).game_view; },
     .toggled =
         [](EditorContext& ctx, bool shown) {
           if (!shown) ++neighbours(ctx).game_view_hidden;
         }},
};
constexpr StateSpec kNeighbourStates[] = {
    {Neighbours::kTypeName, [](FeatureStates& s) { s.install(Neighbours{}); }},
    {SearchRecord::kTypeName, [](FeatureStates& s) { s.install(SearchRecord{}); }},
};
void install_neighbours(FeatureRegistry& registry) {
  registry.add(kNeighbourStates);
  registry.add(kDiagramView);
  registry.add(kGameView);
}

class PreviewDocument : public testing::ProjectFixture {
protected:
  PreviewDocument() {
    // The Diagram View first, as the editor lists them.
    const EditorFeature list[] = {{"neighbours", {}, install_neighbours}, previews_feature()};
    EXPECT_TRUE(registry.install(list));
    states = FeatureStates(registry);
    ctx.lend_states(states);
    install_fonts(gui);
    ctx.set_gui(&gui);
  }
  void run_hooks(FramePhase phase) {
    for (const FrameHook* hook : registry.frame_hooks())
      if (hook->phase == phase) hook->run(ctx);
  }
  const DocumentSpec& preview() const { return *registry.documents().back(); }
  PreviewState& previews() { return ctx.state<PreviewState>(); }

  FeatureRegistry registry;
  FeatureStates states;
  zem_gui::Context gui;
  EditorContext ctx{registry, state_};
};

// Every file shows in the Preview, a diagram file in the Diagram View over
// it with nothing built; in front the Preview hides the 3D view.
TEST_F(PreviewDocument, ThePreviewTakesEveryFileAndADiagramShowsOverIt) {
  open();
  put("notes.txt", "words");
  neighbours(ctx).game_view = false;
  EXPECT_TRUE(ctx.open_path("notes.txt"));
  EXPECT_EQ(ctx.front(), &preview());
  EXPECT_TRUE(previews().preview.has_value());
  EXPECT_TRUE(neighbours(ctx).game_view) << "the central view shows";
  ctx.view().view_pixel_size = {290, 190};
  zem_gui::run_frame(gui, ImVec2(900.0f, 600.0f), [&] {
    ImGui::Begin("centre");
    preview().draw(ctx);
    ImGui::End();
  });
  EXPECT_EQ(neighbours(ctx).game_view_hidden, 1);
  EXPECT_EQ(ctx.view().view_pixel_size, (std::array<std::uint32_t, 2>{0, 0})) << "the 3D view forgotten";

  EXPECT_TRUE(ctx.open_path("logic.zdiagram"));
  EXPECT_EQ(ctx.front(), &kDiagramView[0]);
  EXPECT_TRUE(previews().preview_tab);
  EXPECT_FALSE(previews().preview.has_value()) << "the Diagram View shows it";
  EXPECT_EQ(previews().preview_path, "logic.zdiagram");

  // The tab reopens the diagram file through the opener.
  close_preview(ctx);
  EXPECT_TRUE(neighbours(ctx).diagram.empty()) << "left with the Preview";
  ASSERT_TRUE(previews().preview_path);
  put("logic.zdiagram", "{}");
  EXPECT_TRUE(ctx.open(preview()));
  EXPECT_EQ(neighbours(ctx).diagram, "logic.zdiagram");

  ctx.state<SearchRecord>().text = "logic";
  discard_preview(ctx);
  EXPECT_FALSE(previews().preview_tab || previews().preview_path);
  EXPECT_TRUE(neighbours(ctx).diagram.empty());
  EXPECT_TRUE(ctx.state<SearchRecord>().text.empty());
}

// A running game has no Preview, nor the diagram file shown over it; an
// open Preview takes the keyboard from the game.
TEST_F(PreviewDocument, ARunningGameLeavesThePreviewAndAnOpenOneTakesTheKeyboard) {
  open();
  ASSERT_TRUE(ctx.open_path("logic.zdiagram"));
  ctx.view().game_keyboard = true;
  run_hooks(FramePhase::AfterPanels);
  EXPECT_FALSE(ctx.view().game_keyboard);

  state_.playing = true;
  run_hooks(FramePhase::BeforePanels);
  EXPECT_FALSE(previews().preview_tab);
  EXPECT_TRUE(neighbours(ctx).diagram.empty());
  ctx.view().game_keyboard = true;
  run_hooks(FramePhase::AfterPanels);
  EXPECT_TRUE(ctx.view().game_keyboard) << "no Preview takes it";
}

}  // namespace
}  // namespace zem_editor
