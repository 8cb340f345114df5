// One table of documents the reader refuses, with the message and the place.
#include <gtest/gtest.h>

#include "zem_gamesys/scene_file/scene_file.hpp"

namespace {

using zem_gamesys::scene_file::scene_file_from_json;

// An entity document around one entity's text.
std::string entity(const std::string& body) { return R"({"version": 1, "entities": [{)" + body + "}]}"; }

// One refused document per value. Input is a std::string rather than a C string, so a row can be
// built by concatenation and can carry raw bytes such as a byte-order mark or broken UTF-8.
struct Bad {
  // Names the row in failure output. It takes no part in any comparison.
  const char* what;
  std::string input;
  // The whole message, compared for equality, so quotes, backticks and the order of listed
  // variants all count.
  std::string message;
  std::uint64_t line;
  // Also counted from 1. The text entity() puts in front is 29 characters long, so a body passed
  // to it begins at column 30. For the body "id": -1 the minus sign is at 36 and the digit at 37,
  // the expected column. Changing the spacing in entity() would shift the column of each row that
  // uses it.
  std::uint64_t column;
};

// Records may also be written as arrays of their fields in order, which is why [1] is refused for
// its length and not for its type. For a tagged variant written as an array the tag is not
// counted: ["Orthographic", 10, 0.1] has length 2 where 3 are needed. A key whose value was null
// still counts as seen, so a second "camera" after a null one is a duplicate.
TEST(SceneFileBadInput, RefusedWithTheMessageAndPlace) {
  // The column depends on the kind of error. A scalar of the wrong type or range is reported at
  // its last character: null in the "name" row fills columns 38 to 41 and gives 41. An array or
  // object of the wrong type is reported one column before its opening bracket, as in the "sprite"
  // row, where the brace is at 49 and the place is 48. A missing field is reported at the closing
  // brace, and a duplicate key at its closing quote. In the nesting row three outer levels plus
  // 125 brackets make 128, and the last opening bracket, at 37 + 125 = 162, is refused.
  const Bad cases[] = {
      {"duplicate key", R"({"version":1,"entities":[{"id":1,"id":2}]})", "duplicate field `id`", 1, 37},
      {"duplicate key, first null", entity(R"("camera": null, "camera": {})"), "duplicate field `camera`", 1, 53},
      {"duplicate version", R"({"version":1,"version":1,"entities":[]})", "duplicate field `version`", 1, 22},
      {"128 levels", entity("\"deep\": " + std::string(125, '[') + std::string(125, ']')), "recursion limit exceeded",
       1, 162},
      {"trailing comma in object", R"({"version":1,"entities":[],})", "trailing comma", 1, 28},
      {"trailing comma in array", "{\"version\":1,\"entities\":[\n{},\n]}", "trailing comma", 3, 1},
      {"trailing comma in vector", entity(R"("transform": {"scale": [1, 2, 3,]})"), "trailing comma", 1, 62},
      {"comment", R"({"version":1,/*x*/"entities":[]})", "key must be a string", 1, 14},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"entities\":[]}", "expected value", 1, 1},
      {"trailing characters", R"({"version":1,"entities":[]} {})", "trailing characters", 1, 29},
      {"document not a record", R"("scene")", "invalid type: string \"scene\", expected struct SceneFile", 1, 7},
      {"entity as array", R"({"version":1,"entities":[[]]})", "invalid type: sequence, expected struct EntityData", 1,
       25},
      {"negative id", entity(R"("id": -1)"), "invalid value: integer `-1`, expected u32", 1, 37},
      {"fractional version", R"({"version":2.0,"entities":[]})", "invalid type: floating point `2.0`, expected u32", 1,
       14},
      {"too large parent", entity(R"("parent": 4294967296)"), "invalid value: integer `4294967296`, expected u32", 1,
       49},
      {"null name", entity(R"("name": null)"), "invalid type: null, expected a string", 1, 41},
      {"null transform", entity(R"("transform": null)"), "invalid type: null, expected struct Transform", 1, 46},
      {"string for a list", entity(R"("tags": "a")"), "invalid type: string \"a\", expected a sequence", 1, 40},
      {"string for a boolean", entity(R"("camera": {"active": "true"})"),
       "invalid type: string \"true\", expected a boolean", 1, 56},
      {"layer out of range", entity(R"("collider": {"layer": 256})"), "invalid value: integer `256`, expected u8", 1,
       54},
      {"record as number", entity(R"("audio": 5)"), "invalid type: integer `5`, expected struct AudioSource", 1, 39},
      {"missing version", R"({"entities":[]})", "missing field `version`", 1, 15},
      {"missing tag", entity(R"("collider": {"shape": {"radius": 1}})"), "missing field `kind`", 1, 64},
      {"empty tagged array", entity(R"("rig_volume": {"shape": []})"), "missing field `shape`", 1, 55},
      {"tag not a string", entity(R"("collider": {"shape": {"kind": 1}})"),
       "invalid type: integer `1`, expected variant identifier", 1, 62},
      {"duplicate tag", entity(R"("collider": {"shape": {"kind": "Box", "kind": "Box"}})"), "duplicate field `kind`", 1,
       81},
      {"missing variant key", entity(R"("camera": {"projection": {"kind": "Orthographic"}})"), "missing field `height`",
       1, 78},
      {"bare tagged string", entity(R"("rig_volume": {"shape": "Sphere"})"),
       "invalid type: string \"Sphere\", expected internally tagged enum RigShape", 1, 61},
      {"unknown plain variant", entity(R"("model": {"mesh": "cube"})"),
       "unknown variant `cube`, expected one of `Cube`, `Sphere`, `Plane`, `Quad`, `Cylinder`, `Torus`, `Pyramid`", 1,
       53},
      {"unknown tagged variant", entity(R"("rig_volume": {"shape": {"shape": "Cone"}})"),
       "unknown variant `Cone`, expected one of `Sphere`, `Capsule`, `Box`", 1, 70},
      {"two-variant list", entity(R"("camera": {"projection": {"kind": "perspective"}})"),
       "unknown variant `perspective`, expected `Perspective` or `Orthographic`", 1, 77},
      {"one-key enum with a value", entity(R"("audio": {"rolloff": {"Smooth": 1}})"),
       "invalid type: integer `1`, expected unit", 1, 62},
      {"short vector", entity(R"("transform": {"translation": [1, 2]})"),
       "invalid length 2, expected a sequence of 3 f32 values", 1, 64},
      {"vector as object", entity(R"("sprite": {"size": {"x": 1, "y": 2}})"),
       "invalid type: map, expected a sequence of 2 f32 values", 1, 48},
      {"long vector", entity(R"("transform": {"scale": [1, 2, 3, 4]})"), "trailing characters", 1, 63},
      {"short matrix", entity(R"("rig_volume": {"rest": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})"),
       "invalid length 15, expected a sequence of 16 f32 values", 1, 89},
      {"short document array", R"([1])", "invalid length 1, expected struct SceneFile with 2 elements", 1, 3},
      {"long document array", R"([1, [], 3])", "trailing characters", 1, 9},
      {"short variant array", entity(R"("camera": {"projection": ["Orthographic", 10, 0.1]})"),
       "invalid length 2, expected struct variant Projection::Orthographic with 3 elements", 1, 79},
      {"short one-key variant", entity(R"("rig_volume": {"shape": ["Sphere"]})"),
       "invalid length 0, expected struct variant RigShape::Sphere with 1 element", 1, 63},
      {"short rig key", entity(R"("rig": {"clips": [{"tracks": [{"volume": "a", "keys": [[0.5, [0,0,0]]]}]}]})"),
       "invalid length 2, expected struct RigKey with 4 elements", 1, 98},
      {"missing rig key field",
       entity(R"("rig": {"clips": [{"tracks": [{"volume": "a", "keys": [{"time": 1, "rotation": [0,0,0,1]}]}]}]})"),
       "missing field `translation`", 1, 118},
      {"short pose entry", entity(R"("rig": {"poses": [{"name": "p", "volumes": [["a"]]}]})"),
       "invalid length 1, expected a tuple of size 2", 1, 78},
      {"short pose numbers", entity(R"("rig": {"poses": [{"name": "p", "volumes": [["a", [1,2,3]]]}]})"),
       "invalid length 3, expected an array of length 10", 1, 86},
      {"field value null", entity(R"("script": {"values": {"a": null}})"),
       "data did not match any variant of untagged enum FieldValue", 1, 60},
      {"field value short vector", entity(R"("script": {"values": {"a": [1, 2]}})"),
       "data did not match any variant of untagged enum FieldValue", 1, 62},
      {"values not a map", entity(R"("script": {"values": []})"), "invalid type: sequence, expected a map", 1, 50},
      {"priority fraction", entity(R"("post_volume": {"priority": 2.5})"),
       "invalid type: floating point `2.5`, expected i32", 1, 60},
      {"null inside a record", entity(R"("light": {"shadow": null})"),
       "invalid type: null, expected struct LightShadow", 1, 53},
      {"raw invalid UTF-8", entity("\"name\": \"a\xC3(\""), "invalid unicode code point", 1, 41},
  };
  for (const Bad& c : cases) {
    // Each row goes through the public entry point, so syntax errors and errors about the shape of
    // the data are checked in the same way.
    auto r = scene_file_from_json(c.input);
    // This has to be an ASSERT, because the checks below read the error, which exists only when
    // reading failed. It also ends the whole test, so rows after a wrongly accepted document are
    // not tried.
    ASSERT_FALSE(r.has_value()) << c.what;
    // EXPECT lets the place be checked even when the message differs, and lets the loop go on to
    // the next row.
    EXPECT_EQ(r.error().message, c.message) << c.what;
    // Comparing line and column as one pair shows both numbers in a single failure.
    EXPECT_EQ(std::make_pair(r.error().line, r.error().column), std::make_pair(c.line, c.column))
        << c.what << ": " << r.error().to_string();
  }
}

}  // namespace
