// The Inspector's body and its Add component menu with the rows another
// feature adds beside the built-in ones: where they stand by order, when
// they apply, an exclusive card ending the body, and a component entry
// that is disabled while the selection has its component.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/feature.hpp"
#include "zem_editor_inspector/testing/inspector_fixture.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gamesys/physics.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

// What the other feature's rows read and record.
struct OtherNotes {
  static constexpr std::string_view kTypeName = "test::OtherNotes";
  bool late_applies = false;
  bool exclusive_applies = false;
  bool has_part = false;
  int parts_added = 0;
};

OtherNotes& notes(EditorContext& ctx) { return ctx.state<OtherNotes>(); }
const OtherNotes& notes(const EditorContext& ctx) { return ctx.state<OtherNotes>(); }

// A card drawn as one marked line.
template <const char* Mark>
void marked_line(EditorContext&) {
  ImGui::TextUnformatted(Mark);
  mark_last_item(Mark);
}
constexpr char kEarly[] = "other_early";
constexpr char kLate[] = "other_late";
constexpr char kAlone[] = "other_alone";

// Between the header and Transform; between Collider and Physics, when it
// applies; after Physics, ending the body when it applies.
constexpr CardSpec kOtherCards[] = {
    {.order = 25, .header = "Early", .mark = kEarly, .draw = marked_line<kEarly>},
    {.order = 135,
     .header = "Late",
     .mark = kLate,
     .applies = [](const EditorContext& ctx) { return notes(ctx).late_applies; },
     .draw = marked_line<kLate>},
    {.order = 145,
     .header = "Alone",
     .mark = kAlone,
     .applies = [](const EditorContext& ctx) { return notes(ctx).exclusive_applies; },
     .draw = marked_line<kAlone>,
     .exclusive = true},
};

// Between Light (60) and Script (80).
constexpr ComponentSpec kOtherComponents[] = {
    {"Part", "add_other_part", "Object", [](const EditorContext& ctx) { return notes(ctx).has_part; },
     [](EditorContext& ctx) { ++notes(ctx).parts_added; }, 65},
};

constexpr StateSpec kOtherStates[] = {
    {OtherNotes::kTypeName, [](FeatureStates& s) { s.install(OtherNotes{}); }},
};

void install_other(FeatureRegistry& registry) {
  registry.add(kOtherStates);
  registry.add(kOtherCards);
  registry.add(kOtherComponents);
}

const FeatureRegistry& with_other_feature() {
  static const FeatureRegistry registry = [] {
    FeatureRegistry r;
    const EditorFeature features[] = {inspector_feature(), {"other", {}, install_other}};
    EXPECT_TRUE(r.install(features));
    return r;
  }();
  return registry;
}

class OtherRows : public testing::InspectorFixture {
protected:
  OtherRows() : InspectorFixture(with_other_feature()) {}
  OtherNotes& other() { return ctx_.state<OtherNotes>(); }
  // An object with a Collider and a body: the cards around the late ones.
  Entity select_body() {
    const Entity e = select_new("Body");
    world().insert(e, default_collider(std::nullopt));
    world().insert(e, default_rigid_body());
    world().insert(e, default_path_follow());
    return e;
  }
  // The marks among these drawn this frame, top to bottom.
  std::vector<std::string> drawn_in_order(const std::vector<std::string>& marks) {
    panel.frame();
    std::vector<std::pair<float, std::string>> found;
    for (const std::string& m : marks)
      if (const auto r = panel.rect(m)) found.emplace_back(r->Min.y, m);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto& [y, m] : found) out.push_back(m);
    return out;
  }
};

TEST_F(OtherRows, CardsStandByOrderAndAnExclusiveOneEndsTheBody) {
  select_body();
  panel.size = ImVec2(560.0f, 4000.0f);
  const std::vector<std::string> marks = {"inspector_enabled",  kEarly, "section_transform", "section_collider",  kLate,
                                          "section_rigid_body", kAlone, "section_path",      "add_component_menu"};
  struct Case {
    const char* what;
    bool late, alone;
    std::vector<std::string> drawn;
  };
  const Case cases[] = {
      {"neither applies",
       false,
       false,
       {"inspector_enabled", kEarly, "section_transform", "section_collider", "section_rigid_body", "section_path",
        "add_component_menu"}},
      {"the late card applies",
       true,
       false,
       {"inspector_enabled", kEarly, "section_transform", "section_collider", kLate, "section_rigid_body",
        "section_path", "add_component_menu"}},
      {"the exclusive card applies: nothing after it, no Add component",
       true,
       true,
       {"inspector_enabled", kEarly, "section_transform", "section_collider", kLate, "section_rigid_body", kAlone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    other().late_applies = c.late;
    other().exclusive_applies = c.alone;
    EXPECT_EQ(drawn_in_order(marks), c.drawn);
  }
}

TEST_F(OtherRows, AnotherFeaturesEntryStandsByOrderAndIsDisabledWhileTheSelectionHasIt) {
  select_body();
  panel.click("add_component_menu");
  EXPECT_EQ(drawn_in_order({"add_light", "add_other_part", "add_script", "add_collider"}),
            (std::vector<std::string>{"add_light", "add_other_part", "add_script", "add_collider"}));
  panel.click("add_other_part");
  EXPECT_EQ(other().parts_added, 1);
  EXPECT_FALSE(panel.shows("add_other_part")) << "a click closes the menu";
  other().has_part = true;
  add("add_other_part");
  EXPECT_EQ(other().parts_added, 1) << "a disabled entry adds nothing";
}

}  // namespace
}  // namespace zem_editor
