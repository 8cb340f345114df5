// Scene documents: exact writer text, the kitchen-sink round trip in object
// and array forms against golden files, value trees, and the mended cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "kitchen_sink.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"

namespace {

using namespace zem_gamesys;
using namespace zem_gamesys::scene_file;

// Binary mode keeps line endings as they are, which the byte-for-byte comparison with the golden
// text needs. A file that cannot be opened gives an empty string, so it shows up as a mismatch or
// a parse error in the caller.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A parse error is reported but does not stop the calling test: the caller gets a default scene
// without entities. Callers that then use entities.at(0) fail with an exception instead of reading
// past the end. The error text is only built when the check fails.
SceneFile read_ok(std::string_view text) {
  auto r = scene_file_from_json(text);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : SceneFile{};
}

TEST(SceneFile, EmptyEntityWritesExactlyTheDocumentedText) {
  const char* expected = R"({
  "version": 1,
  "entities": [
    {
      "id": 0,
      "name": "",
      "transform": {
        "translation": [
          0.0,
          0.0,
          0.0
        ],
        "rotation": [
          0.0,
          0.0,
          0.0,
          1.0
        ],
        "scale": [
          1.0,
          1.0,
          1.0
        ]
      }
    }
  ]
})";
  // An entity without any keys reads as a default EntityData, and the writer then leaves out unset
  // records instead of writing null. The comparison covers every byte, including the two-space
  // indent, the ".0" on whole floats and the absence of a final newline.
  SceneFile s = read_ok(R"({"version": 1, "entities": [{}]})");
  ASSERT_EQ(s.entities.size(), 1u);
  EXPECT_EQ(s.entities[0], EntityData{});
  EXPECT_EQ(scene_file_to_json(s), expected);
  // An empty list stays on one line, and a default scene already carries version 1.
  EXPECT_EQ(scene_file_to_json(SceneFile{}), "{\n  \"version\": 1,\n  \"entities\": []\n}");
}

// Set ZEM_UPDATE_GOLDEN=1 to rewrite the golden text after a deliberate
// change of the format.
TEST(SceneFile, KitchenSinkRoundTripsAndMatchesTheGoldenText) {
  const SceneFile sink = test_data::kitchen_sink();
  std::string text = scene_file_to_json(sink);
  std::string golden_path = std::string(ZEM_TEST_DATA) + "/kitchen_sink.zscene";
  // Only the presence of the variable counts, so setting it to 0 rewrites the file as well. The
  // temporary stream is closed at the end of this statement, so the read on the next line sees the
  // complete text and the comparison passes in that run.
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << text;
  EXPECT_EQ(text, read_file(golden_path));

  SceneFile again = read_ok(text);
  EXPECT_EQ(again, sink);
  // Comparing text as well as values catches differences that equality hides, such as the sign of
  // -0.0.
  EXPECT_EQ(scene_file_to_json(again), text);

  // The same scene with every record in its array form (made from the
  // golden text by tests/data/make_array_forms.py).
  SceneFile arrays = read_ok(read_file(std::string(ZEM_TEST_DATA) + "/kitchen_sink_arrays.zscene"));
  // The update switch does not touch the array file. After the golden text changes, the script has
  // to be run again or this comparison fails against the new scene.
  EXPECT_EQ(arrays, sink);
  EXPECT_EQ(scene_file_to_json(arrays), text);
}

// The same document read as it arrives, a few bytes at a time.
TEST(SceneFile, StreamReadingGivesTheSameScene) {
  // The view does not own its text, so the string it points to must outlive the source. Each read
  // hands out the front of the view and drops it; once the view is empty the result is 0, which
  // marks the end.
  struct Trickle final : zem_json::ByteSource {
    std::string_view data;
    zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
      // At most 7 bytes go out per call, however large the buffer is: 16 remaining bytes arrive as
      // 7, 7, 2 and then 0. Longer strings and numbers are thus split between reads, and the
      // parser has to carry them over.
      std::size_t n = std::min<std::size_t>({size, data.size(), 7});
      std::copy_n(data.data(), n, buffer);
      data.remove_prefix(n);
      return n;
    }
  };
  std::string text = read_file(std::string(ZEM_TEST_DATA) + "/kitchen_sink_arrays.zscene");
  Trickle src;
  src.data = text;
  auto streamed = zem_json::read_stream<SceneFile>(src);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().to_string();
  EXPECT_EQ(*streamed, test_data::kitchen_sink());
}

// Converts the scene to a tree and back without text in between. The tree orders its keys by
// bytes, unlike the writer, whose text begins with "version".
TEST(SceneFile, ValueTreeRoundTripAndKeyOrder) {
  const SceneFile sink = test_data::kitchen_sink();
  zem_json::Value tree = scene_file_to_value(sink);
  ASSERT_TRUE(tree.is_object());
  EXPECT_EQ(tree.as_object().begin()->first, "entities");
  const zem_json::Value& e0 = tree.find("entities")->as_array()[0];
  // Members in byte order, the extra keys among them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : e0.as_object()) keys.push_back(k);
  // Byte order puts capitals before small letters, so "Name" comes ahead of "audio".
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(e0.find("cinematic"), nullptr);
  // The float nearest to 0.1, widened to double. The tree holds the widened value, not 0.1 itself.
  EXPECT_EQ(e0.find("transform")->find("translation")->as_array()[2].as_f64(), 0.10000000149011612);
  // 2.0 must stay a floating value in the tree. As an integer it would select another FieldValue
  // alternative on the way back, and the scenes would differ.
  EXPECT_EQ(e0.find("script")->find("values")->find("Speed")->type(), zem_json::Value::Type::F64);
  EXPECT_EQ(e0.find("script")->find("values")->find("count")->type(), zem_json::Value::Type::I64);

  auto back = scene_file_from_value(tree);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, sink);

  // Replacing one string value changes exactly that field.
  zem_json::Value edited = tree;
  // Indexing through the mutable objects changes the copy in place, so the rest of the tree stays
  // as converted and the one replaced string is the only difference.
  auto& audio = edited.as_object()["entities"].as_array()[0].as_object()["audio"].as_object();
  audio["clip"] = "sounds/other.wav";
  auto changed = scene_file_from_value(edited);
  ASSERT_TRUE(changed.has_value());
  SceneFile want = sink;
  want.entities[0].audio->clip = "sounds/other.wav";
  EXPECT_EQ(*changed, want);

  // Version 2 converts without the version rule; a wrong type fails
  // without a place.
  edited.as_object()["version"] = 2;
  EXPECT_EQ(scene_file_from_value(edited)->version, 2u);
  edited.as_object()["version"] = 2.5;
  auto bad = scene_file_from_value(edited);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid type: floating point `2.5`, expected u32");
}

TEST(SceneFile, EntityReadingRules) {
  // A document may itself be an array: 0 is the version and the inner list the entities. In the
  // first entity null counts as absent, "Name" is an extra key because of its capital, and "zeta"
  // appears twice, of which the later value 2 is kept.
  SceneFile s = read_ok(R"([0, [
    {"zeta": 1, "Name": "x", "camera": null, "parent": null, "enabled": true, "cinematic": {"b": 1, "a": [1e2]},
     "zeta": 2, "tags": [], "disabled": []},
    {"id": 3, "parent": 0, "rig_volume": [{"shape": "Box", "size": [0.4, 0.6, 0.2]}, 0.5]}
  ]])");
  ASSERT_EQ(s.entities.size(), 2u);
  EXPECT_EQ(s.version, 0u);
  const EntityData& e = s.entities[0];
  EXPECT_FALSE(e.camera.has_value());
  EXPECT_FALSE(e.parent.has_value());
  EXPECT_EQ(e.enabled, std::optional<bool>(true));
  EXPECT_EQ(e.extra.entries.at("zeta"), zem_json::Value(2));
  std::string text = scene_file_to_json(s);
  // Extra keys after the fixed ones, in byte order; 1e2 comes back as 100.0.
  auto name = text.find("\"Name\"");
  auto cinematic = text.find("\"cinematic\"");
  auto zeta = text.find("\"zeta\"");
  // The extra keys follow by byte value, N (78), c (99), z (122), and not in the order of the
  // input, where "zeta" came first.
  EXPECT_TRUE(text.find("\"transform\"") < name && name < cinematic && cinematic < zeta);
  EXPECT_NE(text.find("100.0"), std::string::npos);
  // A list that was given but is empty is left out again, just like one never given.
  EXPECT_EQ(text.find("\"tags\""), std::string::npos);
  // The array form fills fields in order, so the number after the shape is the influence. The
  // shape inside keeps its object form: both forms can be mixed in one record.
  EXPECT_EQ(s.entities[1].rig_volume->influence, 0.5f);
  EXPECT_EQ(std::get<rig::RigBox>(s.entities[1].rig_volume->shape).size, glm::vec3(0.4f, 0.6f, 0.2f));
}

TEST(SceneFile, RecordDefaultsFromEmptyObjectsAndArrays) {
  // An array may be shorter than its record: it fills the leading fields and the rest keep their
  // defaults. For the fog emitter, [false, "Smog", 3] sets the switch, the kind and the rate, and
  // the burst stays at 8.
  SceneFile s = read_ok(R"({"version": 1, "entities": [
    {"camera": {}, "model": {}, "sprite": {"size": [2, 3]}, "interface": {}, "script": {}, "diagram": [],
     "audio": ["a.wav"], "path": {}, "light": ["point"], "shadow_caster": {}, "shadow_settings": [],
     "particle_emitter": {}, "fog_emitter": [false, "Smog", 3], "collider": {}, "rigid_body": [],
     "post_volume": ["Sphere", "Objects", 3], "rig": {}, "rig_volume": {}, "terrain": {}}]})");
  const EntityData& e = s.entities.at(0);
  EXPECT_EQ(*e.camera, Camera{});
  EXPECT_EQ(*e.model, Model{});
  EXPECT_EQ(e.sprite->size, glm::vec2(2, 3));
  EXPECT_EQ(e.audio->clip, "a.wav");
  EXPECT_EQ(e.audio->rolloff, audio::Rolloff::Inverse);
  EXPECT_EQ(e.light->kind, LightKind::Point);
  EXPECT_EQ(e.fog_emitter->kind, fog::FogKind::Smog);
  EXPECT_EQ(e.fog_emitter->rate, 3.0f);
  EXPECT_EQ(e.fog_emitter->burst, 8u);
  EXPECT_EQ(e.post_volume->priority, 3);
  EXPECT_EQ(e.post_volume->effects.exposure.tonemap, post::Tonemap::Filmic);
  // std::get throws if another shape is held, so this line and the next check the default
  // alternative as well as its size.
  EXPECT_EQ(std::get<rig::RigSphere>(e.rig_volume->shape).radius, 0.1f);
  EXPECT_EQ(std::get<physics::BoxShape>(e.collider->shape).size, glm::vec3(1.0f));
  // A terrain without heights gets a default grid of 129 by 129, which is 16641 values.
  EXPECT_EQ(e.terrain->heights.size(), 129u * 129u);
  std::string text = scene_file_to_json(s);
  // Model leaves out its empty optional strings but always writes "texture".
  EXPECT_EQ(text.find("\"mesh_asset\""), std::string::npos);
  EXPECT_NE(text.find("\"texture\": \"\""), std::string::npos);
  // A rig of defaults holds only its two switches; a script only its path.
  EXPECT_NE(text.find("\"rig\": {\n        \"enabled\": true,\n        \"preserve_volume\": true\n      }"),
            std::string::npos);
  EXPECT_NE(text.find("\"script\": {\n        \"path\": \"\"\n      }"), std::string::npos);
}

TEST(SceneFile, FieldValuesAreDecidedByTheirJsonForm) {
  // The JSON spelling alone selects the alternative: 0 boolean, 1 integer, 2 double, 3 three
  // numbers, 4 string. A decimal point or exponent makes a double, so 1e2 is one. "d" is one above
  // the largest signed 64-bit integer and becomes a double, while "e" is exactly the lowest and
  // stays an integer. "-0" becomes a double because an integer cannot hold the sign. The repeated
  // "a" ends as 4.0.
  SceneFile s = read_ok(R"({"version": 1, "entities": [{"script": {"path": "p.x", "values": {
    "b": 3, "a": 3.0, "c": 1e2, "d": 9223372036854775808, "e": -9223372036854775808, "f": -0,
    "g": [1, 2, 3], "h": "true", "i": true, "a": 4.0}}}]})");
  const auto& v = s.entities.at(0).script->values;
  EXPECT_EQ(v.at("a"), FieldValue(std::in_place_index<2>, 4.0));
  EXPECT_EQ(v.at("b"), FieldValue(std::in_place_index<1>, std::int64_t{3}));
  EXPECT_EQ(v.at("c"), FieldValue(std::in_place_index<2>, 100.0));
  EXPECT_EQ(v.at("d").index(), 2u);
  EXPECT_EQ(v.at("e").index(), 1u);
  EXPECT_EQ(v.at("f").index(), 2u);
  EXPECT_EQ(v.at("g").index(), 3u);
  EXPECT_EQ(v.at("h").index(), 4u);
  EXPECT_EQ(v.at("i").index(), 0u);
  std::string text = scene_file_to_json(s);
  EXPECT_NE(text.find("\"a\": 4.0"), std::string::npos);
  EXPECT_NE(text.find("\"f\": -0.0"), std::string::npos);
}

// Floats without a number form are written so the document reads back:
// NaN as 0, infinities as the largest float of their sign.
TEST(SceneFile, NonFiniteFloatsWriteReadableNumbers) {
  SceneFile s;
  EntityData e;
  e.transform.translation = {std::nanf(""), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
  Script sc;
  sc.values["x"] = FieldValue(std::in_place_index<2>, std::numeric_limits<double>::quiet_NaN());
  sc.values["y"] = FieldValue(std::in_place_index<3>, std::array<double, 3>{INFINITY, 0, -INFINITY});
  e.script = sc;
  s.entities.push_back(e);
  SceneFile back = read_ok(scene_file_to_json(s));
  const float fmax = std::numeric_limits<float>::max();
  // The limit follows the width of the field: the largest float here, the largest double for the
  // script values below.
  EXPECT_EQ(back.entities[0].transform.translation, glm::vec3(0.0f, fmax, -fmax));
  // NaN comes back as 0.0 in the double alternative, not as the integer 0, so the field keeps its
  // type.
  EXPECT_EQ(back.entities[0].script->values.at("x"), FieldValue(std::in_place_index<2>, 0.0));
  const double dmax = std::numeric_limits<double>::max();
  EXPECT_EQ(back.entities[0].script->values.at("y"),
            FieldValue(std::in_place_index<3>, std::array<double, 3>{dmax, 0, -dmax}));
  // 1e39 in a float field reads as infinity and is written back readable.
  SceneFile big = read_ok(R"({"version": 1, "entities": [{"audio": {"volume": 1e39}}]})");
  // 1e39 exceeds the largest float, about 3.4e38. Reading accepts it as infinity without an error;
  // only writing brings it back to a finite number.
  EXPECT_TRUE(std::isinf(big.entities[0].audio->volume));
  EXPECT_EQ(read_ok(scene_file_to_json(big)).entities[0].audio->volume, fmax);
  // The path through the value tree must also accept non-finite input. Only success is checked
  // here, not the resulting numbers.
  auto tree = scene_file_from_value(scene_file_to_value(s));
  ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
}

TEST(SceneFile, ExtraKeyEqualToAFixedKeyIsLeftOut) {
  SceneFile s;
  EntityData e;
  e.name = "a";
  // Extra keys are written after the fixed ones, so letting this through would put "name" twice
  // into one object. The "transform" entry would also have the wrong type. The fixed fields win,
  // and only "cinematic" survives.
  e.extra.entries["name"] = "shadow";
  e.extra.entries["transform"] = 5;
  e.extra.entries["cinematic"] = true;
  s.entities.push_back(e);
  std::string text = scene_file_to_json(s);
  SceneFile back = read_ok(text);
  EXPECT_EQ(back.entities[0].name, "a");
  EXPECT_EQ(back.entities[0].extra.entries.size(), 1u);
  EXPECT_EQ(back.entities[0].extra.entries.at("cinematic"), zem_json::Value(true));
}

// Resolution and number of heights are read independently, and the reader neither rejects nor
// repairs a mismatch. Code that uses the grid cannot assume that heights.size() equals the square
// of the resolution.
TEST(SceneFile, TerrainGridIsKeptAsRead) {
  struct Case {
    const char* terrain;
    std::uint32_t resolution;
    std::size_t heights;
  };
  // Without "heights" the default grid stays at its own size whatever the resolution says, whereas
  // an explicit empty list gives none. The last row pairs the largest 32-bit resolution with one
  // height, so the memory used in reading must not depend on the resolution.
  const Case cases[] = {
      {R"({"resolution": 65})", 65, terrain::Terrain{}.heights.size()},
      {R"({"resolution": 2, "heights": [1, 2, 3, 4, 5, 6]})", 2, 6},
      {R"({"resolution": 3, "heights": []})", 3, 0},
      {R"({"resolution": 0})", 0, terrain::Terrain{}.heights.size()},
      {R"({"resolution": 4294967295, "heights": [1]})", 4294967295u, 1},
  };
  for (const Case& c : cases) {
    SceneFile s = read_ok(std::string(R"({"version": 1, "entities": [{"terrain": )") + c.terrain + "}]}");
    const auto& t = *s.entities.at(0).terrain;
    EXPECT_EQ(t.resolution, c.resolution) << c.terrain;
    EXPECT_EQ(t.heights.size(), c.heights) << c.terrain;
  }
}

TEST(SceneFile, LargeTerrainReadsAndWritesBackUnchanged) {
  // Above the generator's largest grid: every row must come back where it was.
  terrain::Terrain t;
  t.resolution = 1026;
  t.heights.resize(1026u * 1026u);
  // The period is one more than the row width, so each row starts on a different value: 0, 1026,
  // 1025 and so on. Swapped or shifted rows would therefore show. Whole numbers are not affected
  // by the rounding to thousandths.
  for (std::size_t i = 0; i < t.heights.size(); ++i) t.heights[i] = static_cast<float>(i % 1027);
  SceneFile s;
  EntityData e;
  e.terrain = t;
  s.entities.push_back(e);
  const std::string text = scene_file_to_json(s);
  SceneFile back = read_ok(text);
  ASSERT_TRUE(back.entities[0].terrain);
  EXPECT_EQ(back.entities[0].terrain->resolution, 1026u);
  EXPECT_EQ(back.entities[0].terrain->heights, t.heights);
  EXPECT_EQ(scene_file_to_json(back), text);
}

TEST(SceneFile, TerrainHeightsAreWrittenToTheNearestThousandth) {
  terrain::Terrain t;
  t.resolution = 2;
  // Halves go away from zero on both sides: 0.0005 becomes 0.001 and -0.0005 becomes -0.001. The
  // float 0.1235f lies slightly below 0.1235, so rounding its exact value would give 0.123; the
  // expected result is still 0.124.
  t.heights = {0.12345f, 0.1235f, 0.0005f, -0.0005f};
  SceneFile s;
  EntityData e;
  e.terrain = t;
  s.entities.push_back(e);
  SceneFile back = read_ok(scene_file_to_json(s));
  // Rounding happens on writing, so a scene with finer heights does not equal its own copy after
  // one round trip.
  EXPECT_EQ(back.entities[0].terrain->heights, (std::vector<float>{0.123f, 0.124f, 0.001f, -0.001f}));
}

}  // namespace
