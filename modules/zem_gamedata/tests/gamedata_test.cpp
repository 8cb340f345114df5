// game.zdata: the document's reading rules, the resource's load, install
// and reload, cell lookups with their type check, and display texts.
#include <gtest/gtest.h>

#include <limits>

#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamedata/module.hpp"
#include "zem_resource/resources.hpp"

namespace {

using namespace zem_gamedata;

// Drives the game data code from three sides. Document tests parse short JSON strings in memory,
// wrapping single values in a one-constant document, and compare the result or the exact error
// text. Resource tests put a Resources rooted in a folder under kData into an App, call install or
// reload, and then look at the GameData resource, so Resources has to be inserted before the call
// that reads through it. The last test checks type names, display texts and defaults with no App
// at all.
const std::string kData = ZEM_TEST_DATA;

// Parses the text as the value of a single constant, so it passes through the whole document
// reader. The doubled braces are fmt escapes for single ones; only the lone {} takes the text. A
// failed parse is recorded as a test failure and yields a default Value, so the caller's
// comparison still runs.
Value read_value(std::string_view text) {
  auto data = parse_gamedata(fmt::format(R"({{"constants": [{{"id": "c", "name": "c", "value": {}}}]}})", text));
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // document that parsed.
  EXPECT_TRUE(data) << text << ": " << data.error().to_string();
  return data ? data->constants.at(0).value : Value{};
}

// Uses the same wrapper as read_value but returns the error text, or an empty string if the
// document parsed. The wrapper puts 49 characters before the text, so character n of the text is
// reported as column 49 + n.
std::string value_error(std::string_view text) {
  auto data = parse_gamedata(fmt::format(R"({{"constants": [{{"id": "c", "name": "c", "value": {}}}]}})", text));
  EXPECT_FALSE(data) << text;
  return data ? std::string() : data.error().to_string();
}

TEST(GameDataDocument, EmptyObjectAndUnknownKeys) {
  auto empty = parse_gamedata("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, GameData{});
  EXPECT_EQ(empty->version, 1u);
  // Keys match by exact case: "Version" counts as an unknown key, so the version stays 1 rather
  // than 7. Unknown keys are skipped together with nested content, as with "extra".
  auto capital = parse_gamedata(R"({"Version": 7, "datasets": [{"id": "d", "name": "D", "extra": [1, {}]}]})");
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->version, 1u);
  EXPECT_TRUE(capital->datasets.at(0).fields.empty());
  // The array form of a record: trailing members with defaults may go.
  auto arrays = parse_gamedata(R"([2, [["d", "D", [["f", "F", "Int"]]]]])");
  ASSERT_TRUE(arrays) << arrays.error().to_string();
  // Array elements fill members by position: 2 is the version, the next element the datasets, and
  // inside a dataset come id, name and fields.
  EXPECT_EQ(arrays->version, 2u);
  EXPECT_EQ(arrays->datasets.at(0).fields.at(0).value_type, (ValueType{ValueKind::Int, {}}));
}

TEST(GameDataDocument, RefusedDocumentsNameTheProblemAndThePlace) {
  // The column is where the reader stood when it noticed the problem: the closing brace for a
  // missing field (25), the closing quote of the repeated key for a duplicate (43), the closing
  // bracket for a short array (19).
  const std::pair<const char*, const char*> cases[] = {
      {R"({"datasets": [{"id": "d"}]})", "missing field `name` at line 1 column 25"},
      {R"({"datasets": [{"id": "d", "name": "D", "id": "e"}]})", "duplicate field `id` at line 1 column 43"},
      {R"({"datasets": [{"id": "d", "name": "D", "fields": [{"id": "f", "name": "F", "value_type": "Row"}]}]})",
       "the variant `Row` names its dataset: {\"Row\": \"dataset id\"} at line 1 column 94"},
      {R"({"datasets": [["d"]]})", "invalid length 1, expected struct Dataset with 4 elements at line 1 column 19"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"({"version": -1})", nullptr},
      {"{", nullptr},
  };
  for (const auto& [text, message] : cases) {
    auto data = parse_gamedata(text);
    ASSERT_FALSE(data) << text;
    if (message) {
      EXPECT_EQ(data.error().to_string(), message) << text;
    }
    EXPECT_NE(data.error().to_string().find(" at line 1 column "), std::string::npos) << data.error().to_string();
  }
}

TEST(GameDataDocument, ValuesReadByTheirVariantName) {
  EXPECT_EQ(read_value(R"({"Bool": true})"), Value(true));
  EXPECT_EQ(read_value(R"({"Int": -3})"), Value(std::int64_t{-3}));
  // A Float accepts a number written without a fraction. The reverse does not hold: Int refuses
  // 2.5, and also 1e3 although that is a whole number.
  EXPECT_EQ(read_value(R"({"Float": 2})"), Value(2.0));
  EXPECT_EQ(read_value(R"({"Text": "hi"})"), Value(std::string("hi")));
  EXPECT_EQ(read_value(R"({"Color": [1, 0.5, 0, 1]})"), Value(glm::vec4(1, 0.5f, 0, 1)));
  EXPECT_EQ(read_value(R"({"Vector2": [1, 2]})"), Value(glm::vec2(1.0f, 2.0f)));
  EXPECT_EQ(read_value(R"({"Entity": null})"), Value(EntityBits{}));
  // 4294967299 is 2^32 + 3, so the value survives only if all 64 bits are kept; cut to 32 bits it
  // would read as 3.
  EXPECT_EQ(read_value(R"({"Entity": 4294967299})"), Value(EntityBits{4294967299u}));
  // A Row without a "row" key is a valid reference to no row, and the array form on the next line
  // fills dataset and row by position.
  EXPECT_EQ(read_value(R"({"Row": {"dataset": "items"}})"), Value(RowRef{"items", std::nullopt}));
  EXPECT_EQ(read_value(R"({"Row": ["items", "sword"]})"), Value(RowRef{"items", "sword"}));
  EXPECT_EQ(read_value(R"({"Transform": {"scale": [2, 2, 2], "rotation": [0, 90, 0], "position": [0, 1, 0]}})"),
            Value(TransformValue{{0, 1, 0}, {0, 90, 0}, {2, 2, 2}}));

  // The closing bracket is character 19 of the text, and 49 + 19 gives column 68.
  EXPECT_EQ(value_error(R"({"Color": [1, 0, 0]})"),
            "invalid length 3, expected a sequence of 4 f32 values at line 1 column 68");
  EXPECT_NE(value_error(R"({"Int": 2.5})").find("expected i64"), std::string::npos);
  EXPECT_NE(value_error(R"({"Int": 1e3})").find("expected i64"), std::string::npos);
  // The second variant is refused at the comma, character 14 of the text, before its key is read:
  // 49 + 14 = 63.
  EXPECT_EQ(value_error(R"({"Bool": true, "Int": 1})"), "a Value holds exactly one variant key at line 1 column 63");
  EXPECT_EQ(value_error(R"({"Integer": 1})"),
            "unknown variant `Integer`, expected one of `Bool`, `Int`, `Float`, `Text`, `Color`, `Vector2`, "
            "`Vector3`, `Transform`, `Entity`, `Row` at line 1 column 59");
  EXPECT_NE(value_error(R"("Int")").find("invalid type: string \"Int\""), std::string::npos);
  EXPECT_NE(value_error(R"({"Transform": {"position": [0, 0, 0]}})").find("missing field `rotation`"),
            std::string::npos);
  EXPECT_NE(value_error(R"({"Entity": -1})").find("u64"), std::string::npos);
}

TEST(GameDataDocument, ValuesWriteInTheFormTheyAreRead) {
  const Value values[] = {true,
                          std::int64_t{-7},
                          0.25,
                          std::string("say \"hi\""),
                          glm::vec4(1, 0.5f, 0, 1),
                          glm::vec2(1, 2),
                          glm::vec3(1, 2, 3),
                          TransformValue{{1, 2, 3}, {0, 90, 0}, {1, 1, 1}},
                          EntityBits{},
                          EntityBits{12},
                          RowRef{"items", std::nullopt},
                          RowRef{"items", "sword"}};
  // Equality is exact, floats included. The fractions used, 0.25 and 0.5, are exact in binary, so
  // no rounding enters the comparison.
  for (const Value& v : values) EXPECT_EQ(read_value(value_to_json(v)), v) << value_to_json(v);
  // An absent row is written out as null, although the reader also accepts the key being left out.
  EXPECT_EQ(value_to_json(RowRef{"items", std::nullopt}),
            "{\n  \"Row\": {\n    \"dataset\": \"items\",\n    \"row\": null\n  }\n}");
  EXPECT_EQ(value_to_json(std::int64_t{-3}), "{\n  \"Int\": -3\n}");
}

TEST(GameDataResource, InstallReadsTheProjectFile) {
  zem_core::App app;
  app.world.insert_resource(zem_resource::Resources(kData + "/project"));
  // The capture has to exist before install_gamedata runs, or the check for an empty log would
  // prove nothing.
  zem::testing::LogCapture log("zem_gamedata");
  install_gamedata(app);
  EXPECT_TRUE(log.lines().empty());
  auto data = app.world.resource<GameData>();
  EXPECT_EQ(data->version, 3u);
  EXPECT_EQ(data->next_id, 42u);
  ASSERT_EQ(data->datasets.size(), 3u);
  // Compares addresses, not contents, so a copy or the second dataset with this id would fail.
  EXPECT_EQ(find_dataset(*data, "enemies"), &data->datasets[0]);  // the first of two
  EXPECT_EQ(find_dataset(*data, "Enemies"), nullptr);
  EXPECT_EQ(find_constant(*data, "gravity")->value, Value(glm::vec3(0, -9.81f, 0)));
  EXPECT_EQ(find_constant(*data, "missing"), nullptr);
  EXPECT_EQ(find_field(data->datasets[0], "tint")->value_type, (ValueType{ValueKind::Color, {}}));
}

TEST(GameDataResource, CellsAreTypeChecked) {
  zem_core::App app;
  app.world.insert_resource(zem_resource::Resources(kData + "/project"));
  install_gamedata(app);
  auto data = app.world.resource<GameData>();
  const Dataset& enemies = data->datasets[0];
  // A Text in an Int field reads as the Int default; a Row of another
  // dataset as no row of the field's dataset; a missing cell as the default.
  EXPECT_EQ(dataset_cell(enemies, "slime", "hp"), Value(std::int64_t{0}));
  EXPECT_EQ(dataset_cell(enemies, "slime", "drop"), Value(RowRef{"items", std::nullopt}));
  EXPECT_EQ(dataset_cell(enemies, "slime", "tint"), Value(glm::vec4(0.2f, 1, 0.2f, 1)));
  // A known field with no usable cell gives the type's default, while an unknown row or field
  // gives nullopt, as the last two checks show. Callers can therefore tell the two apart.
  EXPECT_EQ(dataset_cell(enemies, "slime", "speed"), Value(0.0));
  EXPECT_EQ(dataset_cell(enemies, "bat", "hp"), Value(std::int64_t{4}));  // the later of two
  EXPECT_EQ(dataset_cell(enemies, "bat", "drop"), Value(RowRef{"items", "wing"}));
  EXPECT_EQ(dataset_cell(enemies, "bat", "tint"), Value(glm::vec4(1.0f)));
  EXPECT_EQ(dataset_cell(enemies, "ghost", "hp"), std::nullopt);
  EXPECT_EQ(dataset_cell(enemies, "slime", "unused"), std::nullopt);  // no such field
}

TEST(GameDataResource, MissingBrokenAndVersionZeroFiles) {
  zem_core::App app;
  install_gamedata(app);  // no Resources
  EXPECT_EQ(*app.world.resource<GameData>(), unreadable_gamedata());
  EXPECT_EQ(app.world.resource<GameData>()->version, 0u);

  // Starts after the first install, so the line counts below cover only what follows.
  zem::testing::LogCapture log("zem_gamedata");
  app.world.insert_resource(zem_resource::Resources(kData + "/no project here"));
  reload_gamedata(app);
  EXPECT_EQ(*app.world.resource<GameData>(), GameData{});  // no file: the empty document, version 1
  app.world.insert_resource(zem_resource::Resources(kData + "/version0"));
  reload_gamedata(app);
  EXPECT_EQ(app.world.resource<GameData>()->version, 1u);
  EXPECT_TRUE(log.lines().empty());

  app.world.insert_resource(zem_resource::Resources(kData + "/project"));
  reload_gamedata(app);
  // Takes a copy, because the later calls replace or keep the resource itself and the checks need
  // the earlier state to compare with.
  const GameData before = *app.world.resource<GameData>();
  ASSERT_EQ(before.version, 3u);
  app.world.insert_resource(zem_resource::Resources(kData + "/broken"));
  reload_gamedata(app);
  // A reload that fails to parse keeps the document already loaded and logs one error, unlike an
  // install, which replaces it.
  EXPECT_EQ(*app.world.resource<GameData>(), before);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"error|reading game.zdata: EOF while parsing an object at line 1 column 1"});

  install_gamedata(app);  // at install a broken file gives the unreadable document
  EXPECT_EQ(*app.world.resource<GameData>(), unreadable_gamedata());
  EXPECT_EQ(log.lines().size(), 2u);

  app.world.remove_resource<zem_resource::Resources>();
  // The install above left the unreadable document in place, so the good one is put back;
  // otherwise the last check could not show that a reload without Resources keeps it.
  app.world.insert_resource(before);
  reload_gamedata(app);  // no Resources: kept
  EXPECT_EQ(*app.world.resource<GameData>(), before);
}

TEST(GameDataValues, TypeNamesAndDisplayTexts) {
  // The shown type name differs from the document key here: an entity is "Object" on display but
  // `Entity` in JSON.
  EXPECT_EQ(value_type_name(value_type_of(EntityBits{3})), "Object");
  EXPECT_EQ(value_type_name(value_type_of(RowRef{"items", "x"})), "Row");
  EXPECT_EQ(value_type_of(RowRef{"items", "x"}), (ValueType{ValueKind::Row, "items"}));
  EXPECT_EQ(value_type_name({ValueKind::Vector2, {}}), "Vector2");

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Colours show red, green and blue only, clamped and then truncated: 0.5 * 255 = 127.5 becomes
  // 7f, 2 becomes ff, and -1 and NaN become 00. Text gets outer quotes without escaping the inner
  // ones, and a transform shows just its position.
  const std::pair<Value, std::string> cases[] = {
      {true, "true"},
      {std::int64_t{-7}, "-7"},
      {2.0, "2.000"},
      {0.25, "0.250"},
      {std::string("say \"hi\""), "\"say \"hi\"\""},
      {glm::vec4(1, 0.5f, 0, 0), "#ff7f00"},
      {glm::vec4(2, -1, nan, 1), "#ff0000"},
      {glm::vec2(1, 2.5f), "(1.00, 2.50)"},
      {glm::vec3(1, 2, -3), "(1.00, 2.00, -3.00)"},
      {TransformValue{{1, 2, 3}, {0, 90, 0}, {2, 2, 2}}, "at (1.00, 2.00, 3.00)"},
      {EntityBits{5}, "object"},
      {EntityBits{}, "none"},
      {RowRef{"items", "sword"}, "sword"},
      {RowRef{"items", std::nullopt}, "no row"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_display_text(value), text);

  for (std::size_t k = 0; k < kValueKindNames.size(); ++k) {
    // Index 9 is Row, the only kind whose type carries a dataset id. The id must survive the trip
    // through default_value and value_type_of.
    ValueType type{static_cast<ValueKind>(k), k == 9 ? "d" : ""};
    EXPECT_EQ(value_type_of(default_value(type)), type) << k;
  }
  // The default scale is 1 on each axis; position and rotation are zero.
  EXPECT_EQ(default_value({ValueKind::Transform, {}}), Value(TransformValue{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}));
}

}  // namespace
