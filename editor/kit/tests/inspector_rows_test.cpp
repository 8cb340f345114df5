/*
 * Exercises the inspector's rows and component cards, then the write-back of edited components
 * into a World. The widget tests hand an InspectorPanel a closure that rebuilds the widgets on
 * each frame. That closure captures the test's locals by reference, so a test steers the next
 * frame by assigning a local and reads the outcome from the same locals. Frames have to run before
 * rect() or gui.record() is consulted, since both describe what was drawn. The write-back test
 * uses no panel and works on a World directly.
 */
#include "zem_editor_kit/inspector_rows.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_editor {
namespace {

using testing::InspectorPanel;

constexpr float kRowsNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kRowsInf = std::numeric_limits<float>::infinity();

TEST(InspectorRows, RangedValuesArePulledInAndNaNBecomesTheMinimum) {
  struct Case {
    float stored, want;
    bool changed;
  };
  const std::vector<Case> cases = {
      {5.0f, 5.0f, false},     {-1.0f, 0.0f, true},     {12.0f, 10.0f, true}, {kRowsNaN, 0.0f, true},
      {kRowsInf, 10.0f, true}, {-kRowsInf, 0.0f, true}, {0.0f, 0.0f, false},  {10.0f, 10.0f, false},
  };
  for (const Case& c : cases) {
    float v = c.stored;
    // The return value says whether the value was altered: 12 becomes 10 and gives true, while 0
    // and 10 lie on the inclusive bounds and give false.
    EXPECT_EQ(pull_into_range(v, 0.0f, 10.0f), c.changed) << c.stored;
    // Plain equality is enough because no wanted value is NaN; a NaN left in place would fail
    // here, as NaN equals nothing.
    EXPECT_EQ(v, c.want) << c.stored;
  }
  // A pulled-in value is pulled once: the next frame finds it in range.
  float v = kRowsNaN;
  pull_into_range(v, 0.0f, 10.0f);
  EXPECT_FALSE(pull_into_range(v, 0.0f, 10.0f));
}

TEST(InspectorRows, ColorBytesAndHexText) {
  struct Case {
    glm::vec4 color;
    std::array<std::uint8_t, 4> bytes;
    std::string hex;
  };
  // Channels are held to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives
  // 63.75 and so 64. NaN counts as 0. The hex text leaves alpha out, so the second colour is
  // "#ff0000" despite its alpha byte of 64.
  const std::vector<Case> cases = {
      {{1.0f, 0.5f, 0.0f, 1.0f}, {255, 128, 0, 255}, "#ff8000"},
      {{1.5f, -0.2f, 0.0f, 0.25f}, {255, 0, 0, 64}, "#ff0000"},
      {{0.1f, 0.2f, 0.3f, 0.0f}, {26, 51, 77, 0}, "#1a334d"},
      {{kRowsNaN, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 255}, "#000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(color_bytes(c.color), c.bytes) << c.hex;
    EXPECT_EQ(color_hex(c.bytes), c.hex);
  }
}

TEST(InspectorRows, AnUntouchedColorRowKeepsOutOfRangeChannels) {
  glm::vec4 color{1.5f, -0.2f, 0.5f, 1.0f};
  const glm::vec4 stored = color;
  bool changed = false;
  // The |= keeps a change reported on an earlier frame from being hidden by a later quiet one. A
  // row that stored its clamped display colour would turn 1.5 into 1 here without any input.
  InspectorPanel panel([&] { changed |= color_row("Color", color); });
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_FALSE(changed);
  EXPECT_TRUE(same_bits(color, stored));
}

TEST(InspectorRows, ThreeAxisFieldsNeverGetNarrowerThanThirtyPoints) {
  glm::vec3 v{1.0f, 2.0f, 3.0f};
  float available = 100.0f;
  InspectorPanel panel([&] {
    // A region exactly wide enough for the label, its spacing and
    // `available` points.
    const float width = kLabelWidth + ImGui::GetStyle().ItemSpacing.x + available;
    ImGui::BeginChild("narrow", ImVec2(width, 60.0f));
    vec3_row("Pos", v, 0.02f);
    ImGui::EndChild();
  });
  for (float room : {100.0f, 400.0f}) {
    // The closure reads `available` while it runs, so the next frames are laid out at the new
    // width with the same panel.
    available = room;
    panel.frame();
    panel.frame();
    for (const char* axis : {"inspector_pos_x", "inspector_pos_y", "inspector_pos_z"}) {
      const auto r = panel.rect(axis);
      ASSERT_TRUE(r) << axis;
      // A room of 100 would give (100 - 16) / 3 = 28 points, so the floor of 30 applies; a room of
      // 400 gives 384 / 3 = 128.
      EXPECT_NEAR(r->GetWidth(), std::max((room - 16.0f) / 3.0f, 30.0f), 0.01f) << axis << " " << room;
      EXPECT_NEAR(r->GetHeight(), 22.0f, 0.01f);
    }
  }
}

TEST(InspectorRows, TextureRowShowsAnyPathAndNoneEmptiesIt) {
  const std::vector<std::string> images = {"images/a.png", "images/b.png"};
  // The starting path is not among the offered images, and the row still has to let another entry
  // be chosen from there.
  std::string path = "images/gone.png";
  InspectorPanel panel([&] { texture_row("model_tex", images, path); });
  panel.choose("inspector_model_tex", "images/b.png");
  EXPECT_EQ(path, "images/b.png");
  panel.choose("inspector_model_tex", "None");
  EXPECT_EQ(path, "");
  path = "images/gone.png";
  panel.choose("inspector_model_tex", "images/a.png");
  EXPECT_EQ(path, "images/a.png");
}

TEST(InspectorRows, ScriptValueEditorReportsAChangeOfTheZFieldAlone) {
  zem_gamesys::FieldValue value = std::array<double, 3>{1.0, 2.0, 3.0};
  bool changed = false;
  InspectorPanel panel([&] { changed |= script_value_editor("v", value); });
  panel.frame();
  const auto z = panel.rect("inspector_v_z");
  ASSERT_TRUE(z);
  // A drag is hover, press, move 40 points right, release. A frame follows each step because the
  // widget sees the pointer only while it is being built.
  panel.gui.pointer_moved(z->GetCenter());
  panel.frame();
  panel.gui.pointer_button(0, true);
  panel.frame();
  panel.gui.pointer_moved(ImVec2(z->GetCenter().x + 40.0f, z->GetCenter().y));
  panel.frame();
  panel.gui.pointer_button(0, false);
  panel.frame();
  EXPECT_TRUE(changed);
  // Index 3 is the variant's three-number alternative; std::get would throw if the editor had
  // switched the value to another type.
  const auto& v = std::get<3>(value);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_GT(v[2], 3.0);
}

// The colours of the last frame's vertices.
// The colours of the vertices drawn left of `right`.
std::vector<ImU32> drawn_colors(const zem_gui::Context& gui, float right = FLT_MAX) {
  std::vector<ImU32> out;
  // A colour appears once per vertex that uses it. The callers just search the list, so repeats do
  // not matter.
  for (const auto& list : gui.record())
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.pos.x < right) out.push_back(v.col);
  return out;
}

TEST(ComponentCard, SwitchedOffDimsIconAndTitle) {
  // All four channels are scaled and rounded, alpha too: 152 * 0.45 = 68.4 gives 68 and 255 * 0.45
  // = 114.75 gives 115.
  EXPECT_EQ(scaled_by(Rgba{152, 117, 245, 255}, 0.45f), (Rgba{68, 53, 110, 115}));
  EXPECT_EQ(scaled_by(Rgba{250, 249, 252, 255}, 1.0f), (Rgba{250, 249, 252, 255}));
  bool off = true;
  InspectorPanel panel([&] { component_section("light", "Light", "☀", true, true, &off, [] {}); });
  const InspectorColors& c = inspector_colors();
  auto has = [](const std::vector<ImU32>& colors, Rgba want) {
    return std::find(colors.begin(), colors.end(), to_gui(want)) != colors.end();
  };
  panel.frame();
  // The header controls right of the title are drawn as usual (the ticked
  // box in the accent colour): only what stands left of them is dimmed.
  ASSERT_TRUE(panel.rect("section_disabled_light"));
  // The left edge of the switch is the cut-off. Without it the accent-coloured tick box would make
  // the check for an undimmed accent fail.
  const float controls = panel.rect("section_disabled_light")->Min.x;
  auto colors = drawn_colors(panel.gui, controls);
  EXPECT_TRUE(has(colors, scaled_by(c.accent, 0.45f)));
  EXPECT_TRUE(has(colors, scaled_by(c.strong, 0.45f)));
  EXPECT_FALSE(has(colors, c.accent));
  off = false;
  panel.frame();
  colors = drawn_colors(panel.gui, controls);
  EXPECT_TRUE(has(colors, c.accent));
  EXPECT_TRUE(has(colors, c.strong));
  EXPECT_FALSE(has(colors, scaled_by(c.accent, 0.45f)));
}

TEST(ComponentCard, OpenStateIsOnePerKeyForEveryObject) {
  EXPECT_NE(section_id("collider"), section_id("terrain"));
  // Dear ImGui uses id 0 for "no item", so even an empty key must map to something else.
  EXPECT_NE(section_id(""), 0u);
  // Two objects' Collider cards and a Terrain card, drawn in turn.
  int object = 0;
  std::vector<std::string> drawn;
  InspectorPanel panel([&] {
    const std::string who = object == 0 ? "first" : "second";
    component_section("collider", "Collider", "□", true, true, nullptr, [&] { drawn.push_back(who); });
    component_section("terrain", "Terrain", "▦", true, true, nullptr, [&] { drawn.push_back("terrain"); });
  });
  panel.frame();
  EXPECT_EQ(drawn, (std::vector<std::string>{"first", "terrain"}));
  panel.click("section_collider");
  object = 1;
  // click() runs frames itself, which append to `drawn`, so the list is emptied before the frame
  // that is checked.
  drawn.clear();
  panel.frame();
  EXPECT_EQ(drawn, std::vector<std::string>{"terrain"}) << "the second object's Collider card is collapsed too";
  panel.click("section_collider");
  drawn.clear();
  panel.frame();
  EXPECT_EQ(drawn, (std::vector<std::string>{"second", "terrain"}));
}

TEST(ComponentCard, DefaultOpenHoldsUntilTheStateIsRemembered) {
  bool drawn = false;
  InspectorPanel panel([&] { rig_section_card("rig", "Rig", nullptr, [&] { drawn = true; }); });
  panel.frame();
  EXPECT_TRUE(drawn) << "rig cards open by default";
  drawn = false;
  // The fifth argument is false here and true for the other cards: the body stays undrawn until
  // the header is clicked.
  InspectorPanel closed(
      [&] { component_section("post_volume", "Post", "✦", true, false, nullptr, [&] { drawn = true; }); });
  closed.frame();
  EXPECT_FALSE(drawn);
  closed.click("section_post_volume");
  EXPECT_TRUE(drawn);
}

TEST(WriteBack, ComparesBitForBit) {
  zem_ecs::World world;
  const zem_ecs::Entity e = world.spawn_entity();
  zem_gamesys::Sprite stored;
  stored.size.x = kRowsNaN;
  world.insert(e, stored);
  const auto before = world.changes<zem_gamesys::Sprite>();
  // NaN holds the same bits: nothing is written, not even a borrow taken.
  EXPECT_FALSE(write_back(world, e, stored));
  EXPECT_EQ(world.changes<zem_gamesys::Sprite>(), before);
  // -0 equals 0 by value but is another edit.
  zem_gamesys::Sprite edited = stored;
  edited.color.r = -0.0f;
  zem_gamesys::Sprite zero = stored;
  zero.color.r = 0.0f;
  // Positive zero is stored first, so the next write differs from the stored sprite in the sign
  // bit of one channel alone. A comparison by value would skip that write.
  ASSERT_TRUE(write_back(world, e, zero));
  EXPECT_TRUE(write_back(world, e, edited));
  EXPECT_TRUE(std::signbit(world.get<zem_gamesys::Sprite>(e)->color.r));
  // Script values compare through the variant; a missing component is
  // inserted.
  zem_gamesys::Script a{"scripts/a.x", {{"Speed", zem_gamesys::FieldValue(std::nan(""))}}};
  EXPECT_TRUE(same_bits(a, a));
  zem_gamesys::Script b = a;
  b.values["Speed"] = zem_gamesys::FieldValue(std::int64_t{1});
  EXPECT_FALSE(same_bits(a, b));
  // The entity has no Script yet, so the first call inserts one and reports true. The second finds
  // identical bits, NaN included, and reports false.
  EXPECT_TRUE(write_back(world, e, a));
  EXPECT_FALSE(write_back(world, e, a));
  EXPECT_TRUE(world.has<zem_gamesys::Script>(e));
}

}  // namespace
}  // namespace zem_editor
