/*
 * Reads from JSON the fields that need more than a plain mapping: enumerations by name, optionals
 * where null stands for no value, and a permission that is a string or an object. Each codec
 * returns false on failure and leaves the error in the reader, so a caller has to stop at the
 * first false. MaxLengthCodec and DefaultValueCodec also have a TOML reader, which returns its
 * error instead.
 */
#include "zem_hook/records.hpp"

#include <string>
#include <utility>

#include "zem_json/reader.hpp"
#include "zem_toml/json.hpp"

#include "names.hpp"

namespace zem_hook::records {

namespace {

// The position of the matched name is cast straight to the enumerator, so each name array must
// follow the order of its enum. `out` is written only after a match.
template <typename E, std::size_t N>
bool read_named(zem_json::Reader& r, E& out, const std::array<std::string_view, N>& names, std::string_view name) {
  int index = 0;
  if (!zem_json::read_choice(r, index, names.data(), N, name)) return false;
  out = static_cast<E>(index);
  return true;
}

}  // namespace

bool FieldTypeCodec::read(zem_json::Reader& r, FieldType& out) {
  return read_named(r, out, detail::kFieldTypes, "FieldType");
}

bool FulfilmentCodec::read(zem_json::Reader& r, std::optional<Fulfilment>& out) {
  bool is_null = false;
  // A false return means the read itself failed; whether a null stood there comes back separately
  // in `is_null`.
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  Fulfilment f{};
  if (!read_named(r, f, detail::kFulfilments, "Fulfilment")) return false;
  out = f;
  return true;
}

bool PublishingModeCodec::read(zem_json::Reader& r, PublishingMode& out) {
  return read_named(r, out, detail::kPublishingModes, "PublishingMode");
}

bool MaxLengthCodec::read(zem_json::Reader& r, std::optional<std::uint64_t>& out) {
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  zem_json::Number n;
  if (!r.read_number(n, "usize")) return false;
  // Signed and floating-point numbers are both refused, with different errors, before the unsigned
  // member `n.u` is read.
  if (n.kind == zem_json::Number::Kind::I64) return r.invalid_value(n.describe(), "usize");
  if (n.kind == zem_json::Number::Kind::F64) return r.invalid_type_found(n.describe(), "usize");
  out = n.u;
  return true;
}

// A non-negative integer within 64 bits.
zem_toml::Read<std::optional<std::uint64_t>> MaxLengthCodec::read_toml(const zem_toml::Value& v) {
  const zem_toml::Integer* i = v.integer();
  if (!i || (!i->fits_i64() && !i->fits_u64())) return std::unexpected(zem_toml::invalid_type(v, "usize"));
  // The zero test lets -0 through as 0, while -1 is refused.
  if (i->negative && i->magnitude != 0) return std::unexpected(zem_toml::invalid_value(v, "usize"));
  return i->as_u64();
}

bool DefaultValueCodec::read(zem_json::Reader& r, std::optional<zem_toml::Value>& out) {
  return zem_toml::read_json_form(r, out);
}

zem_toml::Read<std::optional<zem_toml::Value>> DefaultValueCodec::read_toml(const zem_toml::Value& v) { return v; }

zem_json::ReadResult<Permission> read_detailed_permission(std::string_view value_text) {
  zem_json::Reader sub(value_text);
  Permission::Detailed d;
  // The detailed form counts only if `finish` also succeeds after the read.
  if (!zem_json::Codec<Permission::Detailed>::read(sub, d) || !sub.finish()) return std::unexpected(sub.take_error());
  return Permission::detailed(std::move(d));
}

}  // namespace zem_hook::records

bool zem_json::Codec<zem_hook::Permission>::read(Reader& r, zem_hook::Permission& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') {
    std::string id;
    if (!r.read_string(id)) return false;
    out = zem_hook::Permission::plain(std::move(id));
    return true;
  }
  // Buffered whole (its depth counts), then tried as the detailed form; why
  // it did not fit is not reported.
  std::string text;
  if (!r.skip_value(&text)) return false;
  auto detailed = zem_hook::records::read_detailed_permission(text);
  if (!detailed) return r.fail_here("data did not match any variant of untagged enum Permission");
  out = std::move(*detailed);
  return true;
}
