// Reading a Hook's configuration schema file.
#include "zem_hook/schema.hpp"

#include <array>

#include "zem_toml/read.hpp"

#include "names.hpp"
#include "toml_enum.hpp"

namespace zem_hook {

using detail::kFieldTypes;
using detail::kFulfilments;
using detail::kStatuses;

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

using zem_toml::Read;
using zem_toml::Record;
using zem_toml::UnknownKeys;
using zem_toml::Value;

// A count of characters: a non-negative integer within 64 bits.
static Read<void> read_max_length(Field& f, const Value& v) {
  const zem_toml::Integer* i = v.integer();
  if (!i || (!i->fits_i64() && !i->fits_u64())) return std::unexpected(zem_toml::invalid_type(v, "usize"));
  if (i->negative && i->magnitude != 0) return std::unexpected(zem_toml::invalid_value(v, "usize"));
  f.max_length = i->as_u64();
  return {};
}

// The records' keys in declared order, in this namespace for the typed
// reader's argument-dependent lookup. Unknown keys are skipped unread.

static const Record<FieldOption>& record_of(std::type_identity<FieldOption>) {
  static const auto r = Record<FieldOption>("FieldOption")
                            .field("value", &FieldOption::value)
                            .field("label", &FieldOption::label)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct FieldOption with 2 elements");
  return r;
}

static const Record<Field>& record_of(std::type_identity<Field>) {
  static const auto r = Record<Field>("Field")
                            .field("id", &Field::id)
                            .field("label", &Field::label)
                            .field("type", &Field::type)
                            .field("help", &Field::help)
                            .field("placeholder", &Field::placeholder)
                            .field("required", &Field::required)
                            .field("format", &Field::format)
                            .field("min", &Field::min)
                            .field("max", &Field::max)
                            .custom("max_length", read_max_length)
                            .field("options", &Field::options)
                            .custom("default",
                                    [](Field& f, const Value& v) -> Read<void> {
                                      f.default_value = v;
                                      return {};
                                    })
                            .field("default_from", &Field::default_from)
                            .field("fulfilment", &Field::fulfilment)
                            .field("url", &Field::url)
                            .field("visible_if", &Field::visible_if)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Field with 16 elements");
  return r;
}

static const Record<Section>& record_of(std::type_identity<Section>) {
  static const auto r = Record<Section>("Section")
                            .field("id", &Section::id)
                            .field("title", &Section::title)
                            .field("description", &Section::description)
                            .field("field", &Section::field)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Section with 4 elements");
  return r;
}

static const Record<ConfigSchema>& record_of(std::type_identity<ConfigSchema>) {
  static const auto r = Record<ConfigSchema>("ConfigSchema")
                            .field("section", &ConfigSchema::section)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct ConfigSchema with 1 element");
  return r;
}

zem::Result<ConfigSchema> load_config_schema(std::string_view text) {
  auto doc = zem_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error(text).context("config schema"));
  auto schema = zem_toml::read<ConfigSchema>(doc->root);
  if (!schema) return std::unexpected(schema.error().to_error(doc->text).context("config schema"));
  for (const Section& s : schema->section) {
    bool ids = !s.id.empty();
    for (const Field& f : s.field) ids = ids && !f.id.empty();
    if (!ids) return std::unexpected(zem::Error("every section and field needs an id").context("config schema"));
  }
  return std::move(*schema);
}

std::string value_key(const Section& section, const Field& field) { return section.id + "." + field.id; }

const Value* find_setting(const zem_toml::Table& settings, std::string_view key) {
  std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const Value* section = settings.find(key.substr(0, dot));
  const zem_toml::Table* table = section ? section->table() : nullptr;
  return table ? table->find(key.substr(dot + 1)) : nullptr;
}

}  // namespace zem_hook
