// The typed reading layer shared by every TOML document of the system.
//
// A document declares its records once: the struct's member initialisers
// are the defaults, and a `Record` lists the keys, their members and which
// are required. Reading, and every error text, follows from that:
//
//   const Record<DisplaySection>& record_of(std::type_identity<DisplaySection>) {
//     static const auto r = Record<DisplaySection>("DisplaySection")
//         .field("width", &DisplaySection::width)
//         .field("vsync", &DisplaySection::vsync);
//     return r;
//   }
//
// `record_of` is found by argument-dependent lookup, so a record type is
// readable wherever it is nested (`read<ProjectConfig>(doc.root)`).
// Enumerations declare `variants_of(std::type_identity<E>)` the same way.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zem_toml/document.hpp"

namespace zem_toml {

// What a value is called in errors: "integer `5`", "floating point `1.0`",
// "boolean `true`", "string \"x\"", "sequence", "map" (tables and
// date-times). Integers beyond 64 bits read "integer `{}` as i128"/"as u128".
std::string describe(const Value& found);

TomlError invalid_type(const Value& found, std::string_view expected);
TomlError invalid_value(const Value& found, std::string_view expected);
TomlError invalid_length(std::size_t length, std::string_view expected, Span span);

// Fails when an integer anywhere inside `v` needs more than 64 bits; what
// the reading rules ask of values that are otherwise ignored.
Read<void> check_integers(const Value& v);

template <typename T>
struct Reader;

template <typename T>
Read<T> read(const Value& v) {
  return Reader<T>::read(v);
}

// ---- scalars ----

template <>
struct Reader<std::string> {
  static constexpr std::string_view expected = "a string";
  static Read<std::string> read(const Value& v);
};
template <>
struct Reader<bool> {
  static constexpr std::string_view expected = "a boolean";
  static Read<bool> read(const Value& v);
};
template <>
struct Reader<std::uint32_t> {
  static constexpr std::string_view expected = "u32";
  static Read<std::uint32_t> read(const Value& v);
};
template <>
struct Reader<std::uint64_t> {
  static constexpr std::string_view expected = "u64";
  static Read<std::uint64_t> read(const Value& v);
};
template <>
struct Reader<std::int64_t> {
  static constexpr std::string_view expected = "i64";
  static Read<std::int64_t> read(const Value& v);
};
template <>
struct Reader<float> {
  static constexpr std::string_view expected = "f32";
  static Read<float> read(const Value& v);
};
template <>
struct Reader<double> {
  static constexpr std::string_view expected = "f64";
  static Read<double> read(const Value& v);
};

// ---- containers ----

template <typename T>
struct Reader<std::optional<T>> {
  static constexpr std::string_view expected = Reader<T>::expected;
  static Read<std::optional<T>> read(const Value& v) {
    auto r = Reader<T>::read(v);
    if (!r) return zem::fail(std::move(r));
    return std::optional<T>(std::move(*r));
  }
};

namespace detail {
inline void place(TomlError& e, Span span) {
  if (!e.span) e.span = span;
}
}  // namespace detail

template <typename T>
struct Reader<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static Read<std::vector<T>> read(const Value& v) {
    const Array* arr = v.array();
    if (!arr) return std::unexpected(invalid_type(v, expected));
    std::vector<T> out;
    out.reserve(arr->size());
    for (const Value& item : *arr) {
      auto r = Reader<T>::read(item);
      if (!r) {
        detail::place(r.error(), item.span());
        return zem::fail(std::move(r));
      }
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A fixed-length array: at least N elements, later ones ignored.
template <typename T, std::size_t N>
struct Reader<std::array<T, N>> {
  static std::string expected_text() { return "an array of length " + std::to_string(N); }
  static Read<std::array<T, N>> read(const Value& v) {
    const Array* arr = v.array();
    if (!arr) return std::unexpected(invalid_type(v, expected_text()));
    if (arr->size() < N) return std::unexpected(invalid_length(arr->size(), expected_text(), v.span()));
    std::array<T, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
      auto r = Reader<T>::read((*arr)[k]);
      if (!r) {
        detail::place(r.error(), (*arr)[k].span());
        return zem::fail(std::move(r));
      }
      out[k] = std::move(*r);
    }
    return out;
  }
};

// A map from key to value; keys in ascending byte order.
template <typename T>
struct Reader<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static Read<std::map<std::string, T>> read(const Value& v) {
    const Table* t = v.table();
    if (!t) return std::unexpected(invalid_type(v, expected));
    std::map<std::string, T> out;
    for (const Entry& e : t->entries) {
      auto r = Reader<T>::read(e.value);
      if (!r) {
        detail::place(r.error(), e.value.span());
        r.error().keys.insert(r.error().keys.begin(), e.key);
        return zem::fail(std::move(r));
      }
      out.emplace(e.key, std::move(*r));
    }
    return out;
  }
};

// ---- records ----

// What a record does with keys it does not list.
enum class UnknownKeys {
  Ignore,  // skipped; their integers must still fit in 64 bits
  Skip,    // skipped unread
  Refuse,  // "unknown field `{}`, expected {}"
};

// The key a date-time presents when a record is read from it.
inline constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

// "one of `a`, `b`, `c`" and the shorter forms for fewer keys.
std::string expected_keys(std::span<const std::string_view> keys);

template <typename R>
class Record {
public:
  using FieldReader = std::function<Read<void>(R&, const Value&)>;

  explicit Record(std::string name) : name_(std::move(name)) {}

  // A key read into a member by the member type's reader.
  template <typename M>
  Record&& field(std::string_view key, M R::*member, bool required = false) && {
    return std::move(*this).custom(
        key,
        [member](R& r, const Value& v) -> Read<void> {
          auto got = Reader<M>::read(v);
          if (!got) return zem::fail(std::move(got));
          r.*member = std::move(*got);
          return {};
        },
        required);
  }

  // A key read by a reader of the document's own.
  Record&& custom(std::string_view key, FieldReader reader, bool required = false) && {
    fields_.push_back({key, std::move(reader), required});
    return std::move(*this);
  }

  Record&& unknown_keys(UnknownKeys policy) && {
    unknown_ = policy;
    return std::move(*this);
  }
  // Take the table's keys in ascending byte order instead of document order.
  Record&& sorted_keys() && {
    sorted_ = true;
    return std::move(*this);
  }
  // Also accept the record as an array of its values in key order; a
  // required key beyond the array's end fails naming `array_name`
  // ("struct Info with 18 elements").
  Record&& positional(std::string array_name) && {
    positional_ = std::move(array_name);
    return std::move(*this);
  }

  const std::string& name() const { return name_; }
  std::string expected() const { return "struct " + name_; }

  // Reads a record from a table (or its positional array form); members of
  // keys that are absent keep their value in `init`, the defaults.
  Read<R> read(const Value& v, R init = R{}) const {
    if (const Table* t = v.table()) return read_table(*t, v.span(), std::move(init));
    if (v.date_time()) {
      Table fake;
      fake.entries.push_back(Entry{std::string(kDateTimeKey), v.span(), Value(v.date_time()->to_string(), v.span())});
      fake.index.emplace(std::string(kDateTimeKey), 0);
      return read_table(fake, v.span(), std::move(init));
    }
    if (const Array* arr = v.array(); arr && positional_) return read_array(*arr, v.span(), std::move(init));
    return std::unexpected(invalid_type(v, expected()));
  }

  Read<R> read_table(const Table& t, Span span, R init = R{}) const {
    std::vector<bool> seen(fields_.size(), false);
    auto visit = [&](const Entry& e) -> Read<void> {
      for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (fields_[k].key != e.key) continue;
        seen[k] = true;
        auto r = fields_[k].reader(init, e.value);
        if (!r) return std::unexpected(keyed(std::move(r.error()), e));
        return {};
      }
      if (unknown_ == UnknownKeys::Refuse) {
        std::vector<std::string_view> keys;
        for (const auto& f : fields_) keys.push_back(f.key);
        return std::unexpected(TomlError("unknown field `" + e.key + "`, expected " + expected_keys(keys), e.key_span));
      }
      if (unknown_ == UnknownKeys::Ignore) {
        auto r = check_integers(e.value);
        if (!r) return std::unexpected(keyed(std::move(r.error()), e));
      }
      return {};
    };
    if (sorted_) {
      for (const auto& [key, at] : t.index)
        if (auto r = visit(t.entries[at]); !r) return zem::fail(std::move(r));
    } else {
      for (const Entry& e : t.entries)
        if (auto r = visit(e); !r) return zem::fail(std::move(r));
    }
    for (std::size_t k = 0; k < fields_.size(); ++k)
      if (fields_[k].required && !seen[k])
        return std::unexpected(TomlError("missing field `" + std::string(fields_[k].key) + "`", span));
    return init;
  }

private:
  struct Field {
    std::string_view key;
    FieldReader reader;
    bool required;
  };

  static TomlError keyed(TomlError e, const Entry& entry) {
    detail::place(e, entry.value.span());
    e.keys.insert(e.keys.begin(), entry.key);
    return e;
  }

  Read<R> read_array(const Array& arr, Span span, R init) const {
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (k >= arr.size()) {
        // Named by the position of the first required key left unfilled.
        if (fields_[k].required) return std::unexpected(invalid_length(k, *positional_, span));
        continue;
      }
      auto r = fields_[k].reader(init, arr[k]);
      if (!r) {
        detail::place(r.error(), arr[k].span());
        return zem::fail(std::move(r));
      }
    }
    return init;
  }

  std::string name_;
  std::vector<Field> fields_;
  UnknownKeys unknown_ = UnknownKeys::Ignore;
  bool sorted_ = false;
  std::optional<std::string> positional_;
};

template <typename T>
concept HasRecord = requires {
  { record_of(std::type_identity<T>{}) } -> std::convertible_to<const Record<T>&>;
};

template <typename T>
  requires HasRecord<T>
struct Reader<T> {
  static Read<T> read(const Value& v) { return record_of(std::type_identity<T>{}).read(v); }
};

// ---- enumerations spelled by name ----

template <typename E>
struct Variant {
  std::string_view name;
  E value;
};

template <typename E>
concept HasVariants = std::is_enum_v<E> && requires {
  { variants_of(std::type_identity<E>{}) } -> std::convertible_to<std::span<const Variant<E>>>;
};

// "unknown variant `{}`, expected one of `a`, `b`"
TomlError unknown_variant(const Value& found, std::string_view name, std::span<const std::string_view> names);

// A string that names one variant exactly; anything but a string or a
// table fails with "wanted string or table". A table (the one-key variant
// form) is refused as a wrong type.
template <typename E>
  requires HasVariants<E>
struct Reader<E> {
  static constexpr std::string_view expected = "a string";
  static Read<E> read(const Value& v) {
    std::span<const Variant<E>> variants = variants_of(std::type_identity<E>{});
    if (const std::string* s = v.string()) {
      for (const auto& var : variants)
        if (var.name == *s) return var.value;
      std::vector<std::string_view> names;
      for (const auto& var : variants) names.push_back(var.name);
      return std::unexpected(unknown_variant(v, *s, names));
    }
    if (v.table() || v.date_time()) return std::unexpected(invalid_type(v, "a string"));
    return std::unexpected(TomlError("wanted string or table", v.span()));
  }
};

// ---- documents ----

// Parses `text` and reads its top-level table as T. Any failure is
// returned as a zem::Error whose message is the full report.
template <typename T>
zem::Result<T> read_document(std::string_view text, Version version = Version::v1_1) {
  auto doc = parse(text, version);
  if (!doc) return std::unexpected(doc.error().to_error(text));
  auto r = read<T>(doc->root);
  if (!r) return std::unexpected(r.error().to_error(doc->text));
  return std::move(*r);
}

}  // namespace zem_toml
