// Typed JSON: a record declares its keys once, and reading (object or array
// form), writing (text or Value tree) and the error texts follow from it.
//
//   struct Sprite {
//     glm::vec2 size{1, 1};           // member initialisers are the defaults
//     std::string texture;
//     static constexpr auto kFields = std::tuple{
//         zem_json::field("size", &Sprite::size),
//         zem_json::field("texture", &Sprite::texture, zem_json::kOmitEmpty)};
//   };
//
// A type of another module is described beside it instead (Describe<T>
// below). Optional hooks on a record type T (or its description):
//   static constexpr std::string_view kRecordName  name in messages ("struct X");
//                                                  else the last part of kTypeName
//   static constexpr bool kObjectOnly              refuse the array form
//   static constexpr bool kDenyUnknown             refuse keys not declared
//   static bool read_unknown(Reader&, T&, std::string key)  keys not declared
//                                                  (positioned after the colon)
//   template <class W> static void write_extra(W&, const T&)  after the fields
//   static void after_read(T&)                     checks after a read
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zem_json/reader.hpp"
#include "zem_json/value.hpp"
#include "zem_json/writer.hpp"

namespace zem_json {

template <typename T, typename = void>
struct Codec;

// ---------------------------------------------------------------- fields

// The key has no default: a read without it fails.
inline constexpr unsigned kRequired = 1;
// The key is left out when written while its value is empty or absent.
inline constexpr unsigned kOmitEmpty = 2;
// The key is left out when written while its value is the type's default
// (false, zero).
inline constexpr unsigned kOmitDefault = 4;

template <typename C, typename M, typename Cd = Codec<M>>
struct Field {
  using codec = Cd;
  std::string_view key;
  M C::*member;
  unsigned flags = 0;
};

template <typename C, typename M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = 0) {
  return {key, member, flags};
}

// A field written and read through its own codec (a rounding rule, say).
template <typename Cd, typename C, typename M>
constexpr Field<C, M, Cd> field_via(std::string_view key, M C::*member, unsigned flags = 0) {
  return {key, member, flags};
}

template <typename T>
bool is_empty_value(const T& v) {
  if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string list_names(const std::string_view* names, std::size_t count);

template <typename T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::kRecordName; }) {
    return T::kRecordName;
  } else {
    std::string_view n = T::kTypeName;
    auto i = n.rfind(':');
    return i == std::string_view::npos ? n : n.substr(i + 1);
  }
}

// "struct X with N elements" ("element" when N is 1).
std::string length_text(std::string_view prefix, std::string_view name, std::size_t count);

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  template <typename W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
};

template <typename I>
struct IntName;
template <>
struct IntName<std::uint8_t> {
  static constexpr std::string_view v = "u8";
};
template <>
struct IntName<std::uint32_t> {
  static constexpr std::string_view v = "u32";
};
template <>
struct IntName<std::int32_t> {
  static constexpr std::string_view v = "i32";
};
template <>
struct IntName<std::int64_t> {
  static constexpr std::string_view v = "i64";
};
template <>
struct IntName<std::uint64_t> {
  static constexpr std::string_view v = "u64";
};

// Integer kinds take only JSON integers within their range.
template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view kName = IntName<I>::v;
  static bool read(Reader& r, I& out) {
    Number n;
    if (!r.read_number(n, kName)) return false;
    using L = std::numeric_limits<I>;
    switch (n.kind) {
      case Number::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(L::max())) return r.invalid_value(n.describe(), kName);
        out = static_cast<I>(n.u);
        return true;
      case Number::Kind::I64:
        if constexpr (std::is_unsigned_v<I>) {
          return r.invalid_value(n.describe(), kName);
        } else {
          if (n.i < static_cast<std::int64_t>(L::min())) return r.invalid_value(n.describe(), kName);
          out = static_cast<I>(n.i);
          return true;
        }
      case Number::Kind::F64:
        break;
    }
    return r.invalid_type_found(n.describe(), kName);
  }
  template <typename W>
  static void write(W& w, I v) {
    if constexpr (std::is_unsigned_v<I>)
      w.u64(v);
    else
      w.i64(v);
  }
};

// Any JSON number, rounded to the nearest 32-bit float.
template <>
struct Codec<float> {
  // Rounded once from the decimal, not through a double; out of the float
  // range the double's own rounding gives 0 or infinity.
  static bool read(Reader& r, float& out) { return r.read_f32(out); }
  template <typename W>
  static void write(W& w, float v) {
    w.f32(v);
  }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) {
    Number n;
    if (!r.read_number(n, "f64")) return false;
    out = n.as_f64();
    return true;
  }
  template <typename W>
  static void write(W& w, double v) {
    w.f64(v);
  }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  template <typename W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_any(out); }
  template <typename W>
  static void write(W& w, const Value& v) {
    w.value(v);
  }
};

// ---------------------------------------------------------------- containers

// Takes the opening bracket ('[' or '{') of the value at hand, or fails
// naming `expected`.
inline bool open_container(Reader& r, int bracket, std::string_view expected) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c != bracket) return r.invalid_type(expected);
  return bracket == '[' ? r.begin_array() : r.begin_object();
}

// Visits the members of an object whose opening brace is taken, then takes
// the closing one. `member(key)` runs with the reader just after the key, so
// a refusal points at the key, and reads the colon and the value itself. The
// key view lives until the next read.
template <typename F>
bool for_each_member(Reader& r, F&& member) {
  bool first = true;
  for (;;) {
    int k = r.next_key(first);
    if (k < 0) return false;
    if (k == 0) return r.end_object();
    std::string_view key;
    if (!r.read_key(key)) return false;
    if (!member(key)) return false;
  }
}

// The room a list being read grows to when full: judged from the bytes its
// elements took so far and the bytes left, so a long list of large records
// is moved a few times rather than once per doubling. At most eight times
// its size, unless the list is already a good share of what is left.
std::size_t grown_capacity(const Reader& r, std::size_t size, std::size_t start);

// The list, map and optional forms take their elements' codec as a
// parameter, so a document can give its elements a form of its own.
template <typename T, typename Elem = Codec<T>>
struct VectorCodec {
  static bool read(Reader& r, std::vector<T>& out) {
    if (!open_container(r, '[', "a sequence")) return false;
    out.clear();
    bool first = true;
    const std::size_t start = r.offset();
    for (;;) {
      int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) break;
      if (out.size() == out.capacity()) out.reserve(grown_capacity(r, out.size(), start));
      out.emplace_back();
      if constexpr (sizeof(T) >= 512) {
        // A large record is made in memory not touched yet: fetch the room
        // of the next one while this one is read, so making it waits on
        // nothing.
        if (out.size() < out.capacity()) {
          const char* next = reinterpret_cast<const char*>(out.data() + out.size());
          for (std::size_t b = 0; b < sizeof(T); b += 64) __builtin_prefetch(next + b, 1);
        }
      }
      if (!Elem::read(r, out.back())) return false;
    }
    // A list that ended far short of its estimate keeps no more spare room
    // than one grown eightfold would.
    if (out.capacity() / 8 > out.size() + 1) out.shrink_to_fit();
    return r.end_array();
  }
  template <typename W>
  static void write(W& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Elem::write(w, e);
    w.end_array();
  }
};

template <typename T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// A map from text to values, in key order; a key given twice keeps its
// later value.
template <typename T, typename Elem = Codec<T>>
struct MapCodec {
  using Map = std::map<std::string, T, std::less<>>;
  static bool read(Reader& r, Map& out) {
    if (!open_container(r, '{', "a map")) return false;
    out.clear();
    return for_each_member(r, [&](std::string_view key) {
      std::string owned(key);
      if (!r.colon()) return false;
      T value{};
      if (!Elem::read(r, value)) return false;
      out.insert_or_assign(std::move(owned), std::move(value));
      return true;
    });
  }
  template <typename W>
  static void write(W& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Elem::write(w, e);
    }
    w.end_object();
  }
};

template <typename T>
struct Codec<std::map<std::string, T, std::less<>>> : MapCodec<T> {};

// null means absent.
template <typename T, typename Elem = Codec<T>>
struct OptionalCodec {
  static bool read(Reader& r, std::optional<T>& out) {
    bool is_null;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    // Read in place into a fresh value rather than built aside and moved in;
    // a failed read fails the whole document, so a half-read value is never
    // seen.
    out.emplace();
    return Elem::read(r, *out);
  }
  template <typename W>
  static void write(W& w, const std::optional<T>& v) {
    if (v)
      Elem::write(w, *v);
    else
      w.null();
  }
};

template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// An array of exactly `count` elements, each read by `element(i)`; a
// shorter one fails with "invalid length {i}, expected {expected}", a
// longer one with "trailing characters".
template <typename F>
bool read_fixed_array(Reader& r, std::string_view expected, std::size_t count, F&& element) {
  if (!open_container(r, '[', expected)) return false;
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    int k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) {
      if (!r.end_array()) return false;
      return r.fail_here(fmt::format("invalid length {}, expected {}", i, expected));
    }
    if (!element(i)) return false;
  }
  return r.end_array();
}

// Exactly N floats: "a sequence of N f32 values".
bool read_f32_array(Reader& r, float* out, std::size_t count);
template <typename W>
void write_f32_array(W& w, const float* v, std::size_t count) {
  w.begin_array();
  for (std::size_t i = 0; i < count; ++i) w.f32(v[i]);
  w.end_array();
}

// ---------------------------------------------------------------- records

// The description of a record type that belongs to another module: the same
// members a record declares in itself (kFields, kRecordName and the hooks),
// given beside the type without touching it:
//   template <> struct zem_json::Describe<other::Key> {
//     static constexpr std::string_view kRecordName = "Key";
//     static constexpr auto kFields = std::tuple{zem_json::field("id", &other::Key::id)};
//   };
template <typename T>
struct Describe;

template <typename T>
concept SelfDescribed = requires { T::kFields; };

template <typename T>
concept Record = SelfDescribed<T> || requires { Describe<T>::kFields; };

// Where a record's description stands: in the type, or beside it.
template <typename T>
using Description = std::conditional_t<SelfDescribed<T>, T, Describe<T>>;

template <Record T>
struct Codec<T> {
  using D = Description<T>;
  using Fields = std::remove_cvref_t<decltype(D::kFields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  static_assert(N <= 64, "a record has at most 64 keys");

  static constexpr auto kKeys =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, D::kFields);
  static constexpr auto kFlags =
      std::apply([](const auto&... f) { return std::array<unsigned, N>{f.flags...}; }, D::kFields);

  static const std::string& expected() {
    static const std::string s = fmt::format("struct {}", record_name<D>());
    return s;
  }

  // The index of `key` among the keys, or -1. Each key is compared as the
  // constant it is: a length test, then a few loads, without a call.
  static int find(std::string_view key) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      int found = -1;
      (void)((key_is<I>(key) ? (found = static_cast<int>(I), true) : false) || ...);
      return found;
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool key_is(std::string_view key) {
    constexpr std::string_view k = kKeys[I];
    if constexpr (k.empty())
      return key.empty();
    else
      return key.size() == k.size() && std::memcmp(key.data(), k.data(), k.size()) == 0;
  }

  static bool read_field(Reader& r, T& out, std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((index == I ? (ok = read_one(r, out, std::get<I>(D::kFields)), true) : false) || ...);
      return ok;
    }(std::make_index_sequence<N>{});
  }

  template <typename F>
  static bool read_one(Reader& r, T& out, const F& f) {
    return F::codec::read(r, out.*(f.member));
  }

  static bool read(Reader& r, T& out) {
    int c = r.peek_value();
    if (c == Reader::kEof) return false;
    if (c == '{') return read_object(r, out);
    if constexpr (!requires { D::kObjectOnly; }) {
      if (c == '[') {
        if (!r.begin_array()) return false;
        bool first = true;
        static const std::string len = length_text("struct", record_name<D>(), N);
        return read_seq(r, out, first, len);
      }
    }
    return r.invalid_type(expected());
  }

  // Whether a key's text is the same escaped or not, so its bytes in the
  // input can be compared as they stand.
  static constexpr bool plain_key(std::string_view k) {
    for (char c : k) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return !k.empty();
  }

  // Takes key `next` where it stands next in the input as plain bytes. Keys
  // mostly come in the order they are declared, as the writer puts them, and
  // a key taken this way is neither scanned for its end nor looked up.
  static bool take_expected(Reader& r, std::size_t next) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((next == I && take_plain<I>(r)) || ...);
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool take_plain(Reader& r) {
    constexpr std::string_view k = kKeys[I];
    if constexpr (plain_key(k))
      return r.take_plain_key(k);
    else
      return false;
  }

  static bool read_object(Reader& r, T& out) {
    if (!r.begin_object()) return false;
    std::uint64_t seen = 0;
    std::size_t next = 0;
    bool first = true;
    for (;;) {
      int k = r.next_key(first);
      if (k < 0) return false;
      if (k == 0) break;
      std::string_view key;
      int i;
      if (take_expected(r, next)) {
        i = static_cast<int>(next);
        key = kKeys[next];
      } else {
        if (!r.read_key(key)) return false;
        i = find(key);
      }
      if (!read_member(r, out, key, i, seen)) return false;
      if (i >= 0) next = static_cast<std::size_t>(i) + 1;
    }
    if (!r.end_object()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if ((kFlags[i] & kRequired) && !(seen >> i & 1)) {
        return r.fail_here(fmt::format("missing field `{}`", kKeys[i]));
      }
    }
    return finish(out);
  }

  // One member whose key (index `i`, or -1 for one not declared) is taken;
  // the colon and the value follow.
  static bool read_member(Reader& r, T& out, std::string_view key, int i, std::uint64_t& seen) {
    if (i < 0) {
      if constexpr (requires { D::kDenyUnknown; }) {
        return r.fail_here(unknown_field(key));
      } else if constexpr (requires(Reader& rr, T& t, std::string s) { D::read_unknown(rr, t, std::move(s)); }) {
        std::string owned(key);
        return r.colon() && D::read_unknown(r, out, std::move(owned));
      } else {
        return r.colon() && r.skip_value();
      }
    }
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return r.fail_here(fmt::format("duplicate field `{}`", key));
    seen |= bit;
    return r.colon() && read_field(r, out, static_cast<std::size_t>(i));
  }

  static std::string unknown_field(std::string_view key) {
    if constexpr (N == 0)
      return fmt::format("unknown field `{}`, there are no fields", key);
    else
      return fmt::format("unknown field `{}`, expected {}", key, list_names(kKeys.data(), N));
  }

  // The rest of an open array, filling the keys in order; `len` names the
  // record in the message for an array that ends before a required key.
  static bool read_seq(Reader& r, T& out, bool& first, std::string_view len) {
    for (std::size_t i = 0; i < N; ++i) {
      int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) {
        for (std::size_t j = i; j < N; ++j) {
          if (kFlags[j] & kRequired) {
            if (!r.end_array()) return false;
            return r.fail_here(fmt::format("invalid length {}, expected {}", j, len));
          }
        }
        break;
      }
      if (!read_field(r, out, i)) return false;
    }
    return r.end_array() && finish(out);
  }

  static bool finish(T& out) {
    if constexpr (requires(T& t) { D::after_read(t); }) D::after_read(out);
    return true;
  }

  template <typename W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    if constexpr (requires { D::write_extra(w, v); }) D::write_extra(w, v);
    w.end_object();
  }

  template <typename W>
  static void write_fields(W& w, const T& v) {
    std::apply([&](const auto&... f) { (write_one(w, v, f), ...); }, D::kFields);
  }

  template <typename W, typename F>
  static void write_one(W& w, const T& v, const F& f) {
    const auto& m = v.*(f.member);
    if ((f.flags & kOmitEmpty) && is_empty_value(m)) return;
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (requires { m == M{}; }) {
      if ((f.flags & kOmitDefault) && m == M{}) return;
    }
    w.key(f.key);
    F::codec::write(w, m);
  }
};

// ---------------------------------------------------------------- enumerations

// An enumeration without data declares, beside it, found by lookup:
//   constexpr auto json_enum(MeshKind) {
//     return zem_json::EnumInfo<7>{"MeshKind", {"Cube", "Sphere", ...}};
//   }
// The enumerators are 0..N-1 in that order.
template <std::size_t N>
struct EnumInfo {
  std::string_view name;
  std::array<std::string_view, N> variants;
};

template <typename E>
concept PlainEnum = std::is_enum_v<E> && requires(E e) { json_enum(e); };

bool read_variant_index(Reader& r, int& index, const std::string_view* names, std::size_t count,
                        std::string_view expected);

// The variant text as a string, or the one-key object {"Text": null}.
bool read_plain_enum(Reader& r, int& index, const std::string_view* names, std::size_t count,
                     std::string_view enum_name);

// A named choice inside a record: as read_plain_enum, but any value that is
// neither a string nor an object is no choice at all ("expected value").
bool read_choice(Reader& r, int& index, const std::string_view* names, std::size_t count, std::string_view enum_name);

template <PlainEnum E>
struct Codec<E> {
  static constexpr auto kInfo = json_enum(E{});
  static bool read(Reader& r, E& out) {
    int index = 0;
    if (!read_plain_enum(r, index, kInfo.variants.data(), kInfo.variants.size(), kInfo.name)) return false;
    out = static_cast<E>(index);
    return true;
  }
  template <typename W>
  static void write(W& w, E v) {
    w.string(kInfo.variants[static_cast<std::size_t>(v)]);
  }
};

template <typename E>
  requires PlainEnum<E>
constexpr std::string_view enum_text(E v) {
  return json_enum(E{}).variants[static_cast<std::size_t>(v)];
}

// An internally tagged enumeration derives from std::variant of records and
// declares its tag:
//   struct Projection : std::variant<Perspective, Orthographic> {
//     using variant::variant;
//     static constexpr zem_json::TaggedInfo<2> kTagged{
//         "Projection", "kind", {"Perspective", "Orthographic"}};
//   };
template <std::size_t N>
struct TaggedInfo {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;
};

template <typename... Vs>
std::variant<Vs...> as_variant(const std::variant<Vs...>&);

template <typename T>
concept TaggedEnum = requires { T::kTagged; };

template <TaggedEnum T>
struct Codec<T> {
  using Base = decltype(as_variant(std::declval<const T&>()));
  static constexpr auto& kInfo = T::kTagged;
  static constexpr std::size_t N = std::variant_size_v<Base>;

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, Base>;

  static const std::string& expected() {
    static const std::string s = fmt::format("internally tagged enum {}", kInfo.name);
    return s;
  }

  template <typename F>
  static bool with_alternative(std::size_t index, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((index == I ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
      return ok;
    }(std::make_index_sequence<N>{});
  }

  // The value is buffered first (the tag may stand last), then read again
  // as the chosen variant; errors inside it are placed after the value.
  // Where the input can be gone over again, an object is first read in
  // place, the same way; anything amiss there goes back and takes the
  // buffered way, which gives the error.
  static bool read(Reader& r, T& out) {
    int c = r.peek_value();
    if (c == Reader::kEof) return false;
    if (c != '{' && c != '[') return r.invalid_type(expected());
    if (c == '{' && r.can_rewind()) {
      const Reader::Mark start = r.mark();
      if (read_in_place(r, out)) return true;
      r.rewind(start);
    }
    std::string text;
    if (!r.skip_value(&text)) return false;
    Reader sub(text);
    if (!read_buffered(sub, text, out)) return r.fail_from(sub.error());
    return true;
  }

  // read_buffered's object form without the copy: a pass for the tag, then
  // the chosen variant from the opening brace again.
  static bool read_in_place(Reader& r, T& out) {
    Reader::AsBuffered as_buffered(r);
    const Reader::Mark start = r.mark();
    int index = -1;
    if (!r.begin_object()) return false;
    bool members_read = for_each_member(r, [&](std::string_view key) {
      bool is_tag = key == kInfo.tag;
      if (is_tag && index >= 0) return false;
      if (!r.colon()) return false;
      if (is_tag) return read_variant_index(r, index, kInfo.variants.data(), N, "variant identifier");
      return r.skip_value();
    });
    if (!members_read || index < 0) return false;
    r.rewind(start);
    return with_alternative(static_cast<std::size_t>(index), [&](auto I) {
      Alt<I> v{};
      if (!Codec<Alt<I>>::read_object(r, v)) return false;
      out = T(std::move(v));
      return true;
    });
  }

  static bool read_buffered(Reader& s, std::string_view text, T& out) {
    const std::string missing = fmt::format("missing field `{}`", kInfo.tag);
    int index = -1;
    if (s.peek_value() == '{') {
      s.begin_object();
      bool members_read = for_each_member(s, [&](std::string_view key) {
        bool is_tag = key == kInfo.tag;
        if (is_tag && index >= 0) return s.fail_here(fmt::format("duplicate field `{}`", kInfo.tag));
        if (!s.colon()) return false;
        if (is_tag) return read_variant_index(s, index, kInfo.variants.data(), N, "variant identifier");
        return s.skip_value();
      });
      if (!members_read) return false;
      if (index < 0) return s.fail_here(missing);
      Reader again(text);
      return with_alternative(static_cast<std::size_t>(index), [&](auto I) {
        Alt<I> v{};
        if (!Codec<Alt<I>>::read_object(again, v)) return s.fail_from(again.error());
        out = T(std::move(v));
        return true;
      });
    }
    s.begin_array();
    bool first = true;
    int k = s.next_element(first);
    if (k < 0) return false;
    if (k == 0) {
      s.end_array();
      return s.fail_here(missing);
    }
    if (!read_variant_index(s, index, kInfo.variants.data(), N, "variant identifier")) return false;
    return with_alternative(static_cast<std::size_t>(index), [&](auto I) {
      Alt<I> v{};
      std::string len =
          length_text("struct variant", fmt::format("{}::{}", kInfo.name, kInfo.variants[I]), Codec<Alt<I>>::N);
      if (!Codec<Alt<I>>::read_seq(s, v, first, len)) return false;
      out = T(std::move(v));
      return true;
    });
  }

  template <typename W>
  static void write(W& w, const T& v) {
    std::size_t index = static_cast<const Base&>(v).index();
    with_alternative(index, [&](auto I) {
      w.begin_object();
      w.key(kInfo.tag);
      w.string(kInfo.variants[I]);
      Codec<Alt<I>>::write_fields(w, std::get<I>(static_cast<const Base&>(v)));
      w.end_object();
      return true;
    });
  }
};

// ---------------------------------------------------------------- entry points

// Reads one whole document: the value, then only blanks to the end.
template <typename T>
ReadResult<T> read_document(Reader& r) {
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

// From a complete byte buffer (places counted from the buffer).
template <typename T>
ReadResult<T> read_bytes(std::string_view bytes) {
  Reader r(bytes, Reader::Kind::Bytes);
  return read_document<T>(r);
}

// From a complete text.
template <typename T>
ReadResult<T> read_text(std::string_view text) {
  Reader r(text, Reader::Kind::Text);
  return read_document<T>(r);
}

// From a byte source, read as it arrives.
template <typename T>
ReadResult<T> read_stream(ByteSource& source) {
  Reader r(source);
  return read_document<T>(r);
}

// The indented text of a value; `nonfinite` counts floats that had no
// number form and were written by the finite_f32/finite_f64 rule.
template <typename T>
std::string write_text(const T& v, int* nonfinite = nullptr) {
  TextWriter w(true);
  Codec<T>::write(w, v);
  if (nonfinite) *nonfinite = w.nonfinite();
  return w.take();
}

// The Value tree of a record: the same keys and omissions as its text.
template <typename T>
Value to_value(const T& v, int* nonfinite = nullptr) {
  ValueBuilder b;
  Codec<T>::write(b, v);
  if (nonfinite) *nonfinite = b.nonfinite();
  return b.take();
}

// A record from a Value tree, by the same rules as from text. Errors carry
// no place.
template <typename T>
ReadResult<T> from_value(const Value& v) {
  std::string text = to_compact_text(v);
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) {
    ReadError e = r.take_error();
    e.line = e.column = 0;
    return std::unexpected(std::move(e));
  }
  return out;
}

}  // namespace zem_json
