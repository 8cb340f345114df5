/*
 * Converts parsed TOML values into C++ scalars and words the errors for values that do not fit.
 * Each Reader first asks the Value for a kind it accepts and, for integers, checks the range
 * before casting. A wrong kind becomes invalid_type, and a 64-bit integer outside the target range
 * becomes invalid_value; both quote the value through describe and carry its span. check_integers
 * works apart from the readers: it walks a whole value tree and stops at the first integer wider
 * than 64 bits.
 */
#include "zem_toml/read.hpp"

#include <limits>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_toml/write.hpp"

namespace zem_toml {
namespace {

// Integers beyond 64 bits are refused by every typed reader.
std::optional<TomlError> wide_integer(const Value& v, std::string_view expected) {
  const Integer* i = v.integer();
  if (i && !i->fits_i64() && !i->fits_u64()) return invalid_type(v, expected);
  return std::nullopt;
}

}  // namespace

std::string describe(const Value& v) {
  // The kind decides which accessor is dereferenced, so a case may only use the accessor that
  // belongs to its own kind.
  switch (v.kind()) {
    case Kind::String: {
      std::string out = "string \"";
      zem::text::append_escaped(out, *v.string(), zem::text::kDebugEscapes);
      return out + '"';
    }
    case Kind::Integer: {
      const Integer& i = *v.integer();
      if (i.fits_i64() || i.fits_u64()) return "integer `" + i.to_string() + "`";
      // Only integers outside both 64-bit ranges get here, such as 18446744073709551616, which is
      // described with the suffix "as u128".
      return "integer `" + i.to_string() + "` as " + (i.negative ? "i128" : "u128");
    }
    case Kind::Float:
      return "floating point `" + format_float(*v.floating()) + "`";
    case Kind::Boolean:
      return *v.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Array:
      return "sequence";
    case Kind::Table:
    case Kind::DateTime:
      return "map";
  }
  return "value";
}

TomlError invalid_type(const Value& found, std::string_view expected) {
  return TomlError(fmt::format("invalid type: {}, expected {}", describe(found), expected), found.span());
}
TomlError invalid_value(const Value& found, std::string_view expected) {
  return TomlError(fmt::format("invalid value: {}, expected {}", describe(found), expected), found.span());
}
TomlError invalid_length(std::size_t length, std::string_view expected, Span span) {
  return TomlError(fmt::format("invalid length {}, expected {}", length, expected), span);
}

TomlError unknown_variant(const Value& found, std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  // The separator depends on the list still being empty, so the first name gets no leading comma.
  for (auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
  std::string expected = names.empty() ? "no variants" : "one of " + list;
  return TomlError(fmt::format("unknown variant `{}`, expected {}", name, expected), found.span());
}

std::string expected_keys(std::span<const std::string_view> keys) {
  if (keys.empty()) return "there are no fields";
  if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
  if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < keys.size(); ++k) out += fmt::format("{}`{}`", k ? ", " : "", keys[k]);
  return out;
}

Read<void> check_integers(const Value& v) {
  if (auto e = wide_integer(v, "any valid TOML value")) return std::unexpected(std::move(*e));
  if (const Array* arr = v.array()) {
    for (const Value& item : *arr)
      if (auto r = check_integers(item); !r) return r;
  } else if (const Table* t = v.table()) {
    for (const Entry& e : t->entries) {
      if (auto r = check_integers(e.value); !r) {
        // Keys go in at the front as the recursion unwinds: a wide integer at a.b records b first
        // and then a, which leaves the path in reading order. Array positions add nothing to it.
        r.error().keys.insert(r.error().keys.begin(), e.key);
        return r;
      }
    }
  }
  return {};
}

Read<std::string> Reader<std::string>::read(const Value& v) {
  if (const std::string* s = v.string()) return *s;
  return std::unexpected(invalid_type(v, expected));
}

Read<bool> Reader<bool>::read(const Value& v) {
  if (const bool* b = v.boolean()) return *b;
  return std::unexpected(invalid_type(v, expected));
}

namespace {
template <typename T>
Read<T> read_unsigned(const Value& v, std::string_view expected) {
  const Integer* i = v.integer();
  if (!i) return std::unexpected(invalid_type(v, expected));
  // Has to come before the range test, so that 2^64 is reported as an invalid type and not as an
  // invalid value.
  if (auto e = wide_integer(v, expected)) return std::unexpected(std::move(*e));
  // Compares the full magnitude before the cast. For uint32_t, 4294967295 passes, while 4294967296
  // is refused because the cast would wrap it to 0.
  if (i->negative || i->magnitude > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, expected));
  return static_cast<T>(i->magnitude);
}

template <typename F>
Read<F> read_float(const Value& v, std::string_view expected) {
  if (const double* d = v.floating()) return static_cast<F>(*d);
  // Integers are accepted where a float is wanted, so 3 reads as 3.0. Beyond 2^53 the conversion
  // may round.
  if (const Integer* i = v.integer()) {
    if (auto e = wide_integer(v, expected)) return std::unexpected(std::move(*e));
    return static_cast<F>(i->as_double());
  }
  return std::unexpected(invalid_type(v, expected));
}
}  // namespace

Read<std::uint32_t> Reader<std::uint32_t>::read(const Value& v) { return read_unsigned<std::uint32_t>(v, expected); }
Read<std::uint64_t> Reader<std::uint64_t>::read(const Value& v) { return read_unsigned<std::uint64_t>(v, expected); }

Read<std::int64_t> Reader<std::int64_t>::read(const Value& v) {
  const Integer* i = v.integer();
  if (!i) return std::unexpected(invalid_type(v, expected));
  if (auto e = wide_integer(v, expected)) return std::unexpected(std::move(*e));
  // Catches values that fit only uint64_t, such as 9223372036854775808, which the wide check lets
  // through.
  if (!i->fits_i64()) return std::unexpected(invalid_value(v, expected));
  return i->as_i64();
}

Read<float> Reader<float>::read(const Value& v) { return read_float<float>(v, expected); }
Read<double> Reader<double>::read(const Value& v) { return read_float<double>(v, expected); }

}  // namespace zem_toml
