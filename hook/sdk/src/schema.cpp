// Reading a Hook's configuration schema file.
#include "zem_hook/schema.hpp"

#include <array>

#include "zem_hook/records.hpp"
#include "zem_toml/described.hpp"
#include "zem_toml/read.hpp"

#include "names.hpp"
#include "toml_enum.hpp"

namespace zem_hook {

using detail::kFieldTypes;
using detail::kFulfilments;
using detail::kStatuses;

// The three name functions index by enumerator, so the arrays in names.hpp must keep enum order
// and have an entry for each enumerator.
std::string_view field_type_name(FieldType type) { return kFieldTypes[static_cast<std::size_t>(type)]; }
std::string_view fulfilment_name(Fulfilment f) { return kFulfilments[static_cast<std::size_t>(f)]; }
std::string_view check_status_name(CheckStatus s) { return kStatuses[static_cast<std::size_t>(s)]; }

zem::Result<FieldType> field_type_from_name(std::string_view name) {
  return detail::enum_from_name<FieldType>(name, kFieldTypes);
}
zem::Result<Fulfilment> fulfilment_from_name(std::string_view name) {
  return detail::enum_from_name<Fulfilment>(name, kFulfilments);
}

}  // namespace zem_hook

namespace zem_toml {

template <>
struct Reader<zem_hook::FieldType> {
  static Read<zem_hook::FieldType> read(const Value& v) {
    return zem_hook::detail::read_enum<zem_hook::FieldType>(v, zem_hook::detail::kFieldTypes);
  }
};

template <>
struct Reader<zem_hook::Fulfilment> {
  static Read<zem_hook::Fulfilment> read(const Value& v) {
    return zem_hook::detail::read_enum<zem_hook::Fulfilment>(v, zem_hook::detail::kFulfilments);
  }
};

}  // namespace zem_toml

namespace zem_hook {

using zem_toml::Value;

zem::Result<ConfigSchema> load_config_schema(std::string_view text) {
  auto doc = zem_toml::parse(text);
  // A syntax error is located in the caller's text because no document exists yet; an error found
  // while reading the records is located in the text the document holds.
  if (!doc) return std::unexpected(doc.error().to_error(text).context("config schema"));
  auto schema = zem_toml::read<ConfigSchema>(doc->root);
  if (!schema) return std::unexpected(schema.error().to_error(doc->text).context("config schema"));
  for (const Section& s : schema->section) {
    // One empty id is enough to refuse the whole schema. The section id is tested even when the
    // section has no fields, and once `ids` is false the later fields can't turn it back.
    bool ids = !s.id.empty();
    for (const Field& f : s.field) ids = ids && !f.id.empty();
    if (!ids) return std::unexpected(zem::Error("every section and field needs an id").context("config schema"));
  }
  return std::move(*schema);
}

std::string value_key(const Section& section, const Field& field) { return section.id + "." + field.id; }

const Value* find_setting(const zem_toml::Table& settings, std::string_view key) {
  // Splits at the first dot, so "a.b.c" looks for the key "b.c" in table "a". A key without a dot,
  // a missing section and a section that isn't a table all give null, the same answer as a missing
  // setting.
  std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const Value* section = settings.find(key.substr(0, dot));
  const zem_toml::Table* table = section ? section->table() : nullptr;
  return table ? table->find(key.substr(dot + 1)) : nullptr;
}

}  // namespace zem_hook
