/*
 * Carries the project's data file from text to a resource in the World, then answers lookups on
 * it. install_gamedata and reload_gamedata both go through load_gamedata, which reads the text and
 * hands it to parse_gamedata; they differ in what a failure leaves behind. The lookups share one
 * linear search by id, and dataset_cell builds on them with value_type_of and default_value, so a
 * reader gets a value of the declared type or nothing. The remaining functions turn values and
 * types into text for display or JSON.
 */
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamedata/module.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_core/app.hpp"
#include "zem_json/codec.hpp"
#include "zem_resource/resources.hpp"

namespace zem_gamedata {
namespace {

auto logger() { return zem::log::target("zem_gamedata"); }

// Returns a pointer into the vector itself, so it holds only as long as the vector lives and isn't
// changed. With duplicate ids the later items can't be reached through it.
template <typename T>
const T* first_with_id(const std::vector<T>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Component times 255, limited to 0..255 and cut toward zero; NaN gives 0.
int channel(float c) {
  // 0.5 gives 127.5 and so 127, shown as 7f. The upper limit is applied before the cast because
  // converting a float that doesn't fit an int is undefined.
  float scaled = c * 255.0f;
  // Written as a negated comparison so that NaN, for which every ordering test is false, also
  // returns here.
  if (!(scaled > 0.0f)) return 0;
  return static_cast<int>(std::min(scaled, 255.0f));
}

}  // namespace

GameData unreadable_gamedata() {
  GameData data;
  data.version = 0;
  return data;
}

zem::Result<GameData> parse_gamedata(std::string_view text) {
  auto data = zem_json::read_text<GameData>(text);
  if (!data) return zem::fail(data.error().to_error());
  return std::move(*data);
}

std::string value_to_json(const Value& value) { return zem_json::write_text(value); }

zem::Result<GameData> load_gamedata(const zem_resource::Resources& resources) {
  if (!resources.exists(kGameDataPath)) return GameData{};
  auto text = resources.read_text(kGameDataPath);
  if (!text) return zem::fail(std::move(text));
  auto data = parse_gamedata(*text);
  if (!data) return zem::fail(std::move(data.error()).context(fmt::format("reading {}", kGameDataPath)));
  // Keeps a file that was read distinct from unreadable_gamedata, whose mark is version 0.
  if (data->version == 0) data->version = 1;
  return data;
}

void install_gamedata(zem_core::App& app) {
  // Starts from the fallback and replaces it only on success, so the resource is inserted on every
  // path.
  GameData chosen = unreadable_gamedata();
  if (auto resources = app.world.try_resource<zem_resource::Resources>()) {
    if (auto loaded = load_gamedata(*resources))
      chosen = std::move(*loaded);
    else
      logger()->error("{}", loaded.error().to_string());
  }
  app.world.insert_resource(std::move(chosen));
}

void reload_gamedata(zem_core::App& app) {
  // Declared outside the block so that the result outlives the Resources handle, which is gone
  // before insert_resource changes the World.
  zem::Result<GameData> loaded;
  {
    auto resources = app.world.try_resource<zem_resource::Resources>();
    if (!resources) return;
    loaded = load_gamedata(*resources);
  }
  if (!loaded) {
    logger()->error("{}", loaded.error().to_string());
    return;
  }
  app.world.insert_resource(std::move(*loaded));
}

const Dataset* find_dataset(const GameData& data, std::string_view id) { return first_with_id(data.datasets, id); }
const Constant* find_constant(const GameData& data, std::string_view id) { return first_with_id(data.constants, id); }
const Field* find_field(const Dataset& dataset, std::string_view id) { return first_with_id(dataset.fields, id); }

// Returns a copy, not a reference into the row. If a field is declared as Row of "items" and the
// cell holds a Row of "units", the types differ by dataset and the result is a Row of "items" with
// no row chosen. Whether a chosen row id exists in its dataset isn't checked.
std::optional<Value> dataset_cell(const Dataset& dataset, std::string_view row_id, std::string_view field_id) {
  const Field* field = find_field(dataset, field_id);
  if (!field) return std::nullopt;
  const Row* row = first_with_id(dataset.rows, row_id);
  if (!row) return std::nullopt;
  auto cell = row->values.find(field_id);
  if (cell != row->values.end() && value_type_of(cell->second) == field->value_type) return cell->second;
  return default_value(field->value_type);
}

Value default_value(const ValueType& type) {
  switch (type.kind) {
    case ValueKind::Bool:
      return false;
    case ValueKind::Int:
      return std::int64_t{0};
    case ValueKind::Float:
      return 0.0;
    case ValueKind::Text:
      return std::string();
    case ValueKind::Color:
      return glm::vec4(1.0f);
    case ValueKind::Vector2:
      return glm::vec2(0.0f);
    case ValueKind::Vector3:
      return glm::vec3(0.0f);
    case ValueKind::Transform:
      return TransformValue{};
    case ValueKind::Entity:
      return EntityBits{};
    case ValueKind::Row:
      return RowRef{type.dataset, std::nullopt};
  }
  // Reached only when kind holds a number outside the enum.
  return false;
}

// The dataset stays empty for the other kinds. ValueType equality compares it too, so a declared
// Int type with a dataset set would match no value.
ValueType value_type_of(const Value& value) {
  if (const auto* row = std::get_if<RowRef>(&value)) return {ValueKind::Row, row->dataset};
  return {value.kind(), {}};
}

// For display: "Object" isn't a variant name, so the result can't serve as a JSON key as kind_name
// does.
std::string value_type_name(const ValueType& type) {
  if (type.kind == ValueKind::Entity) return "Object";
  return std::string(kind_name(type.kind));
}

std::string value_display_text(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
      return std::get<bool>(value) ? "true" : "false";
    case ValueKind::Int:
      return fmt::format("{}", std::get<std::int64_t>(value));
    case ValueKind::Float:
      return fmt::format("{:.3f}", std::get<double>(value));
    case ValueKind::Text:
      return fmt::format("\"{}\"", std::get<std::string>(value));
    case ValueKind::Color: {
      const glm::vec4& c = std::get<glm::vec4>(value);
      // Alpha is left out, so colors that differ only in alpha show the same text.
      return fmt::format("#{:02x}{:02x}{:02x}", channel(c.r), channel(c.g), channel(c.b));
    }
    case ValueKind::Vector2: {
      const glm::vec2& v = std::get<glm::vec2>(value);
      return fmt::format("({:.2f}, {:.2f})", v.x, v.y);
    }
    case ValueKind::Vector3: {
      const glm::vec3& v = std::get<glm::vec3>(value);
      return fmt::format("({:.2f}, {:.2f}, {:.2f})", v.x, v.y, v.z);
    }
    case ValueKind::Transform: {
      const glm::vec3& p = std::get<TransformValue>(value).position;
      return fmt::format("at ({:.2f}, {:.2f}, {:.2f})", p.x, p.y, p.z);
    }
    case ValueKind::Entity:
      return std::get<EntityBits>(value) ? "object" : "none";
    case ValueKind::Row: {
      const RowRef& row = std::get<RowRef>(value);
      // Shows the row id alone; the dataset isn't named.
      return row.row ? *row.row : "no row";
    }
  }
  return {};
}

zem_core::Module gamedata_module() { return {"gamedata", kGamedataRequires, install_gamedata}; }

}  // namespace zem_gamedata
