// Circuit components in the inspector and the Circuit settings window, in
// the headless GUI lane over fixture Circuits.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zem_circuit/settings.hpp"
#include "zem_editor_circuits/circuit_sections.hpp"
#include "zem_editor_circuits/testing/circuit_fixture.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_json/value.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::fixture_manifest;
using testing::InspectorPanel;
using zem_gamesys::scene_file::ExtraData;
using zem_json::Object;
using zem_json::Value;

// Tests compare a drawn item's width with this measure to tell which text it shows, so text and
// size must match what the panel draws.
float text_width(zem_gui::Context& gui, std::string_view text, float size) {
  zem_gui::RichText t;
  t.append(text, text_format(zem_gui::Family::Proportional, size, Rgba{}));
  return zem_gui::layout_rich_text(gui, t, 0.0f).size.x;
}

// Built once and kept for the whole run, so the reference may be held by a CircuitBody and shared
// between tests.
const zem_circuit::Manifest& weather() {
  static const zem_circuit::Manifest m = fixture_manifest("acme.weather", "Weather", testing::kWeatherRest);
  return m;
}
const zem_circuit::Manifest& bare() {
  static const zem_circuit::Manifest m = fixture_manifest("acme.bare", "Bare", testing::kBareRest);
  return m;
}

// The body of one component drawn each frame on `values`, its changed flag
// kept between frames until the test clears it.
struct CircuitBody {
  // Held by reference: the manifest has to outlive the body, which the function statics above do.
  const zem_circuit::Manifest& circuit;
  Object values;
  bool changed = false;
  InspectorPanel panel;
  explicit CircuitBody(const zem_circuit::Manifest& c, Object v = {}) : circuit(c), values(std::move(v)) {
    // The lambda captures `this`, so a body must stay where it was built; a copied or moved one
    // would keep drawing the old object's values. Only the Circuit's first component is drawn.
    panel.draw = [this] { circuit_component_section_body(circuit.component[0], circuit, values, changed); };
  }
};

TEST(CircuitComponentBody, WithoutDescriptionOrPresetsOnlyTheRowsAndTheFootnote) {
  struct Case {
    const char* what;
    const zem_circuit::Manifest& circuit;
    bool description;
    std::vector<std::string> presets;
    std::string footnote;
  };
  // The two fixtures are opposites: one has neither description nor presets, the other has both,
  // so each optional part is checked as present and as absent.
  const Case cases[] = {
      {"bare", bare(), false, {}, "From the Bare Circuit"},
      {"weather", weather(), true, {"storm", "calm"}, "From the Weather Circuit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CircuitBody body(c.circuit);
    body.panel.frame();
    const std::string& id = c.circuit.component[0].id;
    EXPECT_EQ(body.panel.rect("circuit_description_" + id).has_value(), c.description);
    // Both names are looked up in both cases, so the bare Circuit also proves that no preset
    // button appears where none is declared.
    for (const char* preset : {"storm", "calm"}) {
      const bool offered = std::find(c.presets.begin(), c.presets.end(), preset) != c.presets.end();
      EXPECT_EQ(body.panel.rect(std::string("circuit_preset_") + preset).has_value(), offered) << preset;
    }
    for (const auto& field : c.circuit.component[0].fields)
      EXPECT_TRUE(body.panel.rect("circuit_field_" + field.key)) << field.key;
    const auto footnote = body.panel.rect("circuit_footnote_" + id);
    ASSERT_TRUE(footnote);
    EXPECT_FLOAT_EQ(footnote->GetWidth(), text_width(body.panel.gui, c.footnote, 10.5f))
        << "the footnote names the Circuit";
    // Without a description the footnote could still sit below an empty gap; less than 12 points
    // between the last row's bottom and the footnote's top rules that out.
    if (!c.description) {
      // The footnote follows the last row directly.
      const auto last = body.panel.rect("circuit_field_" + c.circuit.component[0].fields.back().key);
      EXPECT_LT(footnote->Min.y - last->Max.y, 12.0f);
    }
    EXPECT_FALSE(body.changed) << "drawing alone changes nothing";
  }
}

TEST(CircuitComponentBody, PresetsAndDefaults) {
  // A missing key shows its default, which enters the values without the
  // changed flag; a secret field never enters them.
  CircuitBody body(weather());
  body.panel.frame();
  // The weather component also has the secret `api_key`, and the exact comparison fails if that
  // key turns up among the values.
  EXPECT_EQ(body.values, (Object{{"density", Value(4)}, {"wind_speed", Value(1.5)}}));
  EXPECT_FALSE(body.changed);

  // A preset copies its keys, one that no field declares included, but
  // never the secret field's.
  body.panel.click("circuit_preset_storm");
  // Storm raises `density` from 4 to 9 and brings in `gust`, which has no row; `wind_speed` keeps
  // the default that the first frame entered.
  const Object stormy{{"density", Value(9)}, {"gust", Value(2.5)}, {"wind_speed", Value(1.5)}};
  EXPECT_EQ(body.values, stormy);
  EXPECT_TRUE(body.changed);

  // The second time changes nothing but still reports a change.
  body.changed = false;
  body.panel.click("circuit_preset_storm");
  EXPECT_EQ(body.values, stormy);
  EXPECT_TRUE(body.changed);

  // Another preset replaces only its own keys; the undeclared key stays.
  body.changed = false;
  body.panel.click("circuit_preset_calm");
  // Calm takes `density` from 9 to 1. `gust` is still storm's 2.5, because a preset merges into
  // the values instead of replacing them.
  EXPECT_EQ(body.values, (Object{{"density", Value(1)}, {"gust", Value(2.5)}, {"wind_speed", Value(1.5)}}));
  // Further frames show that drawing does not prune a key without a field, since the rows are
  // drawn from the fields and not from the stored keys.
  for (int i = 0; i < 3; ++i) body.panel.frame();
  EXPECT_TRUE(body.values.contains("gust"));
}

TEST(CircuitComponentBody, RowsEditByTypeAndKeepTheRange) {
  struct Case {
    const char* what;
    Value stored;
    bool changed;
    Value shown;
  };
  // `density` runs from 0 to 10, so 50 becomes 10 and -3 becomes 0, and both count as changes. The
  // last column is what the values hold after one frame; for the text "many" that differs from the
  // default on screen.
  const Case cases[] = {
      {"inside the range", Value(7), false, Value(7)},
      {"above it: pulled in like an edit", Value(50), true, Value(10)},
      {"below it", Value(-3), true, Value(0)},
      {"of another kind: the default shows, nothing is written", Value("many"), false, Value("many")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new body for each case starts with the changed flag false, so a clamp in one case cannot
    // leak into the next.
    CircuitBody body(weather(), Object{{"density", c.stored}});
    body.panel.frame();
    EXPECT_EQ(body.changed, c.changed);
    EXPECT_EQ(body.values.at("density"), c.shown);
  }
  // Typed numbers reach the values as their JSON kinds.
  CircuitBody body(weather());
  body.panel.type_number("circuit_field_density", "6");
  body.panel.type_number("circuit_field_wind_speed", "2.25");
  // The comparison is with an int-built value here and a double-built one below, so a typed number
  // that arrived as text would fail.
  EXPECT_EQ(body.values.at("density"), Value(6));
  EXPECT_EQ(body.values.at("wind_speed"), Value(2.25));
  EXPECT_TRUE(body.changed);
}

TEST(CircuitComponentBody, LabelsAndStartValues) {
  // An empty label falls back to the key with its underscores turned into spaces; a label that is
  // given wins unchanged.
  EXPECT_EQ(circuit_field_label("", "wind_speed_max"), "wind speed max");
  EXPECT_EQ(circuit_field_label("Wind", "wind_speed"), "Wind");
  // The Add component menu's values leave the secret field out.
  EXPECT_EQ(circuit_component_start_values(weather().component[0]),
            (Object{{"density", Value(4)}, {"wind_speed", Value(1.5)}}));
}

// ---- In a project ----

class CircuitSections : public testing::CircuitFixture {
protected:
  // The Circuit is put in place before the project opens, and the object is then spawned in the
  // World that the panels draw from.
  void SetUp() override {
    install_weather();
    open();
    object_ = zem_scene::spawn_named(world(), "Rain", zem_scene::Transform{});
  }
  zem_ecs::World& world() { return state_.app->world; }
  void draw_sections() { panel_.frame(); }
  // Returns a copy, so changing the result does not touch the World. It is empty when the object
  // has no ExtraData; tests that dereference it directly rely on the component being there.
  std::optional<ExtraData> extra() { return world().get_cloned<ExtraData>(object_); }
  fs::path secret_file() const { return zem_circuit::circuit_secrets_path(settings_folder(), project_); }

  zem_ecs::Entity object_;
  // The lambda names `panel_` inside its own initializer, which is fine because it runs only when
  // a frame is drawn. It also reads `object_` at that moment, so the entity assigned in SetUp is
  // the one shown.
  InspectorPanel panel_{[this] { circuit_components_section(panel_.gui, state_, object_); }};
};

TEST_F(CircuitSections, OneSectionPerCarriedComponentStoredOnlyWhenChanged) {
  struct Case {
    const char* what;
    std::optional<ExtraData> extra;
    std::vector<std::string> sections;
  };
  // `bare_zone` appears twice: holding `true` it gets no section, holding an object it does. The
  // id alone is not enough.
  const Case cases[] = {
      {"no ExtraData", std::nullopt, {}},
      {"an unknown key and a non-object value",
       ExtraData{Object{{"realtime", Value(true)}, {"bare_zone", Value(true)}}},
       {}},
      {"both components",
       ExtraData{Object{{"rain_zone", Value(Object{})}, {"bare_zone", Value(Object{})}}},
       {"rain_zone", "bare_zone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)world().remove<ExtraData>(object_);
    // The ExtraData of the previous case is removed first, or the case without any would inherit
    // it. The last case stays on the object, and the checks after the loop build on it.
    if (c.extra) world().insert(object_, *c.extra);
    draw_sections();
    for (const char* id : {"rain_zone", "bare_zone"}) {
      const bool shown = std::find(c.sections.begin(), c.sections.end(), id) != c.sections.end();
      EXPECT_EQ(panel_.rect(std::string("section_title_circuit_") + id).has_value(), shown) << id;
    }
  }
  // The defaults shown do not count as an edit: nothing is written.
  const std::uint64_t before = world().changes<ExtraData>();
  for (int i = 0; i < 3; ++i) draw_sections();
  EXPECT_EQ(world().changes<ExtraData>(), before);
  EXPECT_EQ(extra()->entries.at("rain_zone"), Value(Object{}));

  // An edit is stored under the component's id; the rows' defaults come
  // with it.
  panel_.type_number("circuit_field_density", "8");
  // The whole edited object is stored, not just the typed key: 8 for `density` and the 1.5 that
  // the row filled in for `wind_speed`.
  EXPECT_EQ(extra()->entries.at("rain_zone"), Value(Object{{"density", Value(8)}, {"wind_speed", Value(1.5)}}));
  // The other section was drawn in the same frames, yet its entry stays empty: an edit writes only
  // the component it belongs to.
  EXPECT_EQ(extra()->entries.at("bare_zone"), Value(Object{}));
}

TEST_F(CircuitSections, TheAddComponentEntryLeavesTheSecretFieldOut) {
  // The object starts without ExtraData here, so the click has to create the component as well as
  // the entry in it.
  InspectorPanel menu([&] { circuit_component_entries(state_, object_); });
  menu.click("add_circuit_rain_zone");
  ASSERT_TRUE(extra());
  EXPECT_EQ(extra()->entries.at("rain_zone"), Value(Object{{"density", Value(4)}, {"wind_speed", Value(1.5)}}));
}

TEST_F(CircuitSections, TheHeaderSwitchesTheComponentOffByItsIdAndRemovesIt) {
  // `realtime` is a key that belongs to no Circuit component; it is there to show that removal
  // leaves its neighbours alone.
  world().insert(object_,
                 ExtraData{Object{{"rain_zone", Value(Object{{"density", Value(2)}})}, {"realtime", Value(true)}}});
  // "Disabled" names the component's id in DisabledFeatures; its values stay.
  panel_.click("section_disabled_circuit_rain_zone");
  EXPECT_TRUE(zem_gamesys::is_feature_disabled(world(), object_, "rain_zone"));
  EXPECT_EQ(extra()->entries.at("rain_zone"), Value(Object{{"density", Value(2)}}));
  // Removing a switched-off component takes its values and its name away;
  // other keys stay.
  panel_.click("section_remove_circuit_rain_zone");
  // If the name stayed in DisabledFeatures, the same component added again later would start
  // switched off.
  EXPECT_FALSE(zem_gamesys::is_feature_disabled(world(), object_, "rain_zone"));
  ASSERT_TRUE(extra());
  EXPECT_EQ(extra()->entries, (Object{{"realtime", Value(true)}}));
  draw_sections();
  EXPECT_FALSE(panel_.rect("section_title_circuit_rain_zone"));
  // The last entry removed takes the component with it.
  world().insert(object_, ExtraData{Object{{"bare_zone", Value(Object{})}}});
  panel_.click("section_remove_circuit_bare_zone");
  EXPECT_FALSE(world().has<ExtraData>(object_));
}

TEST_F(CircuitSections, ASecretFieldNeverReachesTheSceneButTheSecretFile) {
  world().insert(object_, ExtraData{Object{{"rain_zone", Value(Object{{"density", Value(2)}})}}});
  draw_sections();
  const auto secret_row = panel_.rect("circuit_field_api_key");
  ASSERT_TRUE(secret_row);
  // The row shows this hint in place of an input; its width is what identifies the text.
  EXPECT_FLOAT_EQ(secret_row->GetWidth(), text_width(panel_.gui, "Set in Circuit settings", 12.0f));
  EXPECT_FALSE(extra()->entries.at("rain_zone").as_object().contains("api_key"));

  // The value is set in the Circuit settings window.
  CircuitsState circuits;
  open_circuit_settings(circuits, state_, weather());
  ASSERT_TRUE(circuits.circuit_settings);
  // The panel gets the optional itself, so it can close the window by resetting it, which is what
  // the check after the save looks for.
  InspectorPanel window([&] { circuit_settings_panel(window.gui, circuits.circuit_settings, state_); });
  // A component's secret is named by component id and field key, so equal field keys in two
  // components stay apart.
  window.type_text("circuit_setting_rain_zone.api_key", "sk-live-1234");
  window.type_number("circuit_setting_volume", "7");
  window.click("circuit_settings_save");
  EXPECT_FALSE(circuits.circuit_settings) << "a save that worked closes the window";

  const std::string secrets = read_file(secret_file());
  // The key is quoted because it contains a dot; in TOML a bare `rain_zone.api_key` would mean a
  // nested table.
  EXPECT_NE(secrets.find("\"rain_zone.api_key\" = \"sk-live-1234\""), std::string::npos) << secrets;
  // Read and write for the owner, nothing for anyone else.
  EXPECT_EQ(mode_of(secret_file()), 0600u);
  // One save splits its values by kind: the plain `volume` goes to the project's settings file,
  // the secret only to the other one.
  const std::string shared = read(("circuits.settings.toml"));
  EXPECT_NE(shared.find("volume = 7"), std::string::npos) << shared;
  EXPECT_EQ(shared.find("sk-live"), std::string::npos) << shared;

  // The saved scene holds the component's values and no trace of the secret.
  panel_.type_number("circuit_field_density", "3");
  ASSERT_TRUE(save_scene(state_));
  const std::string scene = read(*state_.scene_path);
  // Checked first, so that the two searches below cannot pass merely because the component was not
  // saved.
  EXPECT_NE(scene.find("\"rain_zone\""), std::string::npos) << scene;
  EXPECT_EQ(scene.find("api_key"), std::string::npos) << scene;
  EXPECT_EQ(scene.find("sk-live"), std::string::npos) << scene;
}

TEST_F(CircuitSections, ASecretFoundInTheSceneMovesToTheSecretFile) {
  struct Case {
    const char* what;
    std::optional<std::string> kept;  // already in the secret file
    std::string after;
  };
  const Case cases[] = {
      {"none kept yet: the found value is kept", std::nullopt, "from-scene"},
      {"one kept: it stays", "kept-before", "kept-before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the previous case left. The overload with an error code is used because the file
    // may not exist yet.
    fs::remove(secret_file(), ec);
    if (c.kept) {
      zem_circuit::SettingValues values{{"rain_zone.api_key", Value(*c.kept)}};
      ASSERT_TRUE(
          zem_circuit::write_circuit_settings(project_, secret_file(), circuit_settings_manifest(weather()), values));
    }
    world().insert(object_, ExtraData{Object{{"rain_zone", Value(Object{{"api_key", Value("from-scene")}})}}});
    draw_sections();
    // Moving the secret out is a real write to the scene, so the defaults 4 and 1.5 are stored
    // with it, unlike when a section is merely drawn.
    EXPECT_EQ(extra()->entries.at("rain_zone"), Value(Object{{"density", Value(4)}, {"wind_speed", Value(1.5)}}));
    // Read back through the settings manifest, the same one used to write, since it declares
    // component secrets under their joined names. The local `read` hides the fixture's method of
    // that name.
    auto read = zem_circuit::read_circuit_settings(project_, secret_file(), circuit_settings_manifest(weather()));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->at("rain_zone.api_key"), Value(c.after));
    EXPECT_EQ(mode_of(secret_file()), 0600u);
  }
  // A blank one (the field's default) only leaves the scene.
  std::error_code ec;
  fs::remove(secret_file(), ec);
  world().insert(object_, ExtraData{Object{{"rain_zone", Value(Object{{"api_key", Value("")}})}}});
  draw_sections();
  EXPECT_FALSE(extra()->entries.at("rain_zone").as_object().contains("api_key"));
  // A blank value is not worth keeping, so not even an empty secret file may appear.
  EXPECT_FALSE(fs::exists(secret_file()));
}

}  // namespace
}  // namespace zem_editor
