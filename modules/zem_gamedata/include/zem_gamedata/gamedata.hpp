// game.zdata: the project's named constants and datasets (tables whose rows
// hold one typed value per declared field), read-only at run time. The
// resource zem_gamedata::GameData holds it; the diagrams and the diagram
// editor read it through the lookups below. Ids compare byte for byte and
// the first match in document order wins; names are for display only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_gamedata/value.hpp"

namespace zem_core {
class App;
}
namespace zem_resource {
class Resources;
}

namespace zem_gamedata {

inline constexpr std::string_view kGameDataPath = "game.zdata";

struct Field {
  static constexpr std::string_view kRecordName = "Field";
  std::string id;
  std::string name;
  ValueType value_type;
  friend bool operator==(const Field&, const Field&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Field::id, zem_json::kRequired),
                                             zem_json::field("name", &Field::name, zem_json::kRequired),
                                             zem_json::field("value_type", &Field::value_type, zem_json::kRequired)};
};

struct Row {
  static constexpr std::string_view kRecordName = "Row";
  std::string id;
  std::string name;
  // By field id, in byte order. May miss fields, hold undeclared ids or
  // values of another type: dataset_cell decides what a reader gets.
  std::map<std::string, Value, std::less<>> values;
  friend bool operator==(const Row&, const Row&) = default;
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Row::id, zem_json::kRequired),
                 zem_json::field("name", &Row::name, zem_json::kRequired), zem_json::field("values", &Row::values)};
};

struct Dataset {
  static constexpr std::string_view kRecordName = "Dataset";
  std::string id;
  std::string name;
  std::vector<Field> fields;
  std::vector<Row> rows;
  friend bool operator==(const Dataset&, const Dataset&) = default;
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Dataset::id, zem_json::kRequired),
                 zem_json::field("name", &Dataset::name, zem_json::kRequired),
                 zem_json::field("fields", &Dataset::fields), zem_json::field("rows", &Dataset::rows)};
};

struct Constant {
  static constexpr std::string_view kRecordName = "Constant";
  std::string id;
  std::string name;
  Value value;
  friend bool operator==(const Constant&, const Constant&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Constant::id, zem_json::kRequired),
                                             zem_json::field("name", &Constant::name, zem_json::kRequired),
                                             zem_json::field("value", &Constant::value, zem_json::kRequired)};
};

// The whole document; also the resource. The member initialisers are what
// missing keys read as, so GameData{} is the empty document (version 1).
struct GameData {
  static constexpr std::string_view kTypeName = "zem_gamedata::GameData";
  std::uint32_t version = 1;
  std::vector<Dataset> datasets;
  std::vector<Constant> constants;
  std::uint64_t next_id = 0;
  friend bool operator==(const GameData&, const GameData&) = default;
  static constexpr auto kFields =
      std::tuple{zem_json::field("version", &GameData::version), zem_json::field("datasets", &GameData::datasets),
                 zem_json::field("constants", &GameData::constants), zem_json::field("next_id", &GameData::next_id)};
};

// What the resource holds when the project's files can't be reached or the
// file can't be read: version 0, nothing in it.
GameData unreadable_gamedata();

// One JSON document followed by nothing but blanks; the first error with
// its line and column.
zem::Result<GameData> parse_gamedata(std::string_view text);

// The object form of a Value, as the diagram documents store it.
std::string value_to_json(const Value& value);

// Reads "game.zdata" through the project's Resources: the empty document
// when there is no such file, read errors as they come, parse errors within
// "reading game.zdata". A version of 0 becomes 1.
zem::Result<GameData> load_gamedata(const zem_resource::Resources& resources);

// Reads the file again and replaces the resource; keeps the previous one
// when Resources are missing or the read fails (the failure logged).
void reload_gamedata(zem_core::App& app);

const Dataset* find_dataset(const GameData& data, std::string_view id);
const Constant* find_constant(const GameData& data, std::string_view id);
const Field* find_field(const Dataset& dataset, std::string_view id);

// The cell of a row and field: none when the field or the row is missing;
// the field type's default when the cell is missing or holds another type
// (a Row value of another dataset counts as another type).
std::optional<Value> dataset_cell(const Dataset& dataset, std::string_view row_id, std::string_view field_id);

// The default of a type: false, 0, 0.0, "", white (1, 1, 1, 1), zero
// vectors, the identity transform, no object, no row of the type's dataset.
Value default_value(const ValueType& type);

ValueType value_type_of(const Value& value);
// "Bool", "Int", "Float", "Text", "Color", "Vector2", "Vector3",
// "Transform", "Object" (Entity), "Row".
std::string value_type_name(const ValueType& type);
// A short text to show a value: 0.250, "text", #ff7f00, (1.00, 2.50),
// at (x, y, z), object / none, the row id or "no row".
std::string value_display_text(const Value& value);

}  // namespace zem_gamedata
