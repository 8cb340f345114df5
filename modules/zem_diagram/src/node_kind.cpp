#include "zem_diagram/node_kind.hpp"

#include <fmt/format.h>

#include "kind_settings.hpp"
#include "zem_json/codec.hpp"

namespace zem_diagram {

using zem_json::Reader;

const std::array<std::string_view, kNodeKindCount> kNodeKindNames = {
    "OnStart",        "OnInteract",     "OnTriggerEnter",  "OnTriggerExit",   "OnTimer",      "OnCustomEvent",
    "GetSelf",        "GetPosition",    "SetPosition",     "MoveOverTime",    "SetRotation",  "SetScale",
    "SetTransform",   "SetVisible",     "SetTint",         "SetGravityScale", "SetSceneGravity", "ApplyImpulse",
    "SetVelocity",    "GetVelocity",    "DatasetRow",      "Constant",        "GetVariable",  "SetVariable",
    "Compare",        "Branch",         "Sequence",        "Delay",           "Math",         "Logic",
    "Convert",        "MakeVector3",    "BreakVector3",    "GetScriptField",  "SetScriptField", "PlaySound",
    "StopSound",      "EmitEvent",      "RunScript"};

namespace {

template <typename E>
struct EnumNames;
template <>
struct EnumNames<Space> {
  static constexpr std::array<std::string_view, 2> v = {"World", "Local"};
};
template <>
struct EnumNames<CompareOp> {
  static constexpr std::array<std::string_view, 6> v = {"Equal",   "NotEqual", "Less",
                                                        "LessOrEqual", "Greater", "GreaterOrEqual"};
};
template <>
struct EnumNames<MathOp> {
  static constexpr std::array<std::string_view, 4> v = {"Add", "Subtract", "Multiply", "Divide"};
};
template <>
struct EnumNames<NumberKind> {
  static constexpr std::array<std::string_view, 3> v = {"Int", "Float", "Vector3"};
};
template <>
struct EnumNames<LogicOp> {
  static constexpr std::array<std::string_view, 3> v = {"And", "Or", "Not"};
};
template <>
struct EnumNames<Conversion> {
  static constexpr std::array<std::string_view, 4> v = {"IntToFloat", "FloatToInt", "FloatToText", "IntToText"};
};

template <typename E>
std::string_view name_of(E v) {
  return EnumNames<E>::v[static_cast<std::size_t>(v)];
}

template <typename E>
concept OperatorEnum = requires { EnumNames<E>::v; };

// ------------------------------------------------------------ writing

template <typename W>
void write_setting(W& w, const std::string& v) { w.string(v); }
template <typename W>
void write_setting(W& w, const ValueType& v) { zem_json::Codec<ValueType>::write(w, v); }
template <typename W>
void write_setting(W& w, std::uint8_t v) { w.u64(v); }
template <typename W, OperatorEnum E>
void write_setting(W& w, E v) { w.string(name_of(v)); }
template <typename W>
void write_setting(W& w, const std::vector<ValueType>& v) {
  w.begin_array();
  for (const ValueType& t : v) write_setting(w, t);
  w.end_array();
}
template <typename W, typename T>
void write_setting(W& w, const std::optional<T>& v) {
  if (v) write_setting(w, *v);
  else w.null();
}

template <typename W>
void write_kind(const NodeKind& kind, W& w) {
  w.begin_object();
  w.key("type");
  w.string(kind_name(kind));
  std::visit(
      [&](const auto& k) {
        using K = std::remove_cvref_t<decltype(k)>;
        std::apply([&](const auto&... s) { ((w.key(s.key), write_setting(w, k.*(s.member))), ...); },
                   detail::Settings<K>::fields);
      },
      static_cast<const NodeKindVariant&>(kind));
  w.end_object();
}

// ------------------------------------------------------------ reading
//
// Settings are decoded from the buffered kind object, so their enumerations
// follow the buffered rules: a bare name, or a one-key map whose payload is
// null or {} for names without data.

// The payload of a name without data: null or an empty map.
bool read_unit_payload(Reader& r) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == 'n') {
    bool is_null;
    return r.read_null(is_null);
  }
  if (c == '{') {
    if (!r.begin_object()) return false;
    bool first = true;
    int k = r.next_key(first);
    if (k < 0) return false;
    if (k == 0) return r.end_object();
    return r.invalid_type_found("map", "unit");
  }
  return r.invalid_type("unit");
}

// A buffered enumeration: `payload(reader, index)` reads the value of the
// one-key map form; `bare(reader, index)` judges the bare name form.
template <typename Payload, typename Bare>
bool read_buffered_enum(Reader& r, int& index, const std::string_view* names, std::size_t count, Payload&& payload,
                        Bare&& bare) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') {
    if (!zem_json::read_variant_index(r, index, names, count, "variant identifier")) return false;
    return bare(r, index);
  }
  if (c != '{') return r.invalid_type("string or map");
  std::string text;
  if (!r.skip_value(&text)) return false;
  // Count the members first: anything but exactly one is refused whole.
  {
    Reader m(text);
    m.peek_value();
    m.begin_object();
    bool first = true;
    std::size_t members = 0;
    for (;;) {
      int k = m.next_key(first);
      if (k <= 0) break;
      std::string_view key;
      m.read_key(key);
      m.colon();
      m.skip_value();
      ++members;
    }
    if (members != 1) return r.invalid_value("map", "map with a single key");
  }
  Reader m(text);
  m.peek_value();
  m.begin_object();
  bool first = true;
  m.next_key(first);
  if (!zem_json::read_variant_index(m, index, names, count, "variant identifier") || !m.colon() ||
      !payload(m, index))
    return r.fail_from(m.error());
  return true;
}

template <OperatorEnum E>
bool read_setting(Reader& r, E& out) {
  constexpr auto& names = EnumNames<E>::v;
  int index = 0;
  if (!read_buffered_enum(
          r, index, names.data(), names.size(), [](Reader& m, int) { return read_unit_payload(m); },
          [](Reader&, int) { return true; }))
    return false;
  out = static_cast<E>(index);
  return true;
}

bool read_setting(Reader& r, ValueType& out) {
  constexpr auto& names = zem_gamedata::kValueKindNames;
  int index = 0;
  std::string dataset;
  auto payload = [&](Reader& m, int i) {
    if (static_cast<ValueKind>(i) == ValueKind::Row) return m.read_string(dataset, "a string");
    return read_unit_payload(m);
  };
  auto bare = [](Reader& m, int i) {
    if (static_cast<ValueKind>(i) == ValueKind::Row) return m.invalid_type_found("unit variant", "newtype variant");
    return true;
  };
  if (!read_buffered_enum(r, index, names.data(), names.size(), payload, bare)) return false;
  out = ValueType{static_cast<ValueKind>(index), std::move(dataset)};
  return true;
}

bool read_setting(Reader& r, std::string& out) { return r.read_string(out, "a string"); }

bool read_setting(Reader& r, std::uint8_t& out) { return zem_json::Codec<std::uint8_t>::read(r, out); }

bool read_setting(Reader& r, std::vector<ValueType>& out) {
  if (!zem_json::open_container(r, '[', "a sequence")) return false;
  out.clear();
  bool first = true;
  for (;;) {
    int k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) break;
    if (!read_setting(r, out.emplace_back())) return false;
  }
  return r.end_array();
}

template <typename T>
bool read_setting(Reader& r, std::optional<T>& out) {
  bool is_null;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_setting(r, value)) return false;
  out = std::move(value);
  return true;
}

template <typename T>
constexpr bool kIsOptional = false;
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// Object form, second pass: the settings of kind K among the members.
template <typename K>
bool read_settings_object(std::string_view text, K& out, Reader& outer) {
  constexpr std::size_t n = detail::kSettingCount<K>;
  Reader a(text);
  a.peek_value();
  a.begin_object();
  std::array<bool, n> seen{};
  bool first = true;
  for (;;) {
    int k = a.next_key(first);
    if (k < 0) return outer.fail_from(a.error());
    if (k == 0) break;
    std::string_view key;
    a.read_key(key);
    int found = -1;
    std::size_t i = 0;
    std::apply([&](const auto&... s) { ((s.key == key ? (found = static_cast<int>(i)) : 0, ++i), ...); },
               detail::Settings<K>::fields);
    if (found < 0) {
      a.colon();
      a.skip_value();
      continue;
    }
    std::size_t f = static_cast<std::size_t>(found);
    if (seen[f]) return outer.fail_here(fmt::format("duplicate field `{}`", key));
    seen[f] = true;
    a.colon();
    bool ok = detail::with_setting<K>(f, [&](const auto& s) { return read_setting(a, out.*(s.member)); });
    if (!ok) return outer.fail_from(a.error());
  }
  std::string_view missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... s) {
        (((missing.empty() && !seen[i] && !kIsOptional<typename std::remove_cvref_t<decltype(s)>::Member>)
              ? (missing = s.key, 0)
              : 0,
          ++i),
         ...);
      },
      detail::Settings<K>::fields);
  if (!missing.empty()) return outer.fail_here(fmt::format("missing field `{}`", missing));
  return true;
}

// Array form: the elements after the tag are the settings in order, every
// one of them needed.
template <typename K>
bool read_settings_array(Reader& s, bool& first, K& out, std::size_t index) {
  constexpr std::size_t n = detail::kSettingCount<K>;
  for (std::size_t i = 0; i < n; ++i) {
    int k = s.next_element(first);
    if (k < 0) return false;
    if (k == 0) {
      std::string name = fmt::format("NodeKind::{}", kNodeKindNames[index]);
      return s.fail_here(
          fmt::format("invalid length {}, expected {}", i, zem_json::length_text("struct variant", name, n)));
    }
    if (!detail::with_setting<K>(i, [&](const auto& st) { return read_setting(s, out.*(st.member)); })) return false;
  }
  std::size_t extra = 0;
  for (;;) {
    int k = s.next_element(first);
    if (k < 0) return false;
    if (k == 0) break;
    if (!s.skip_value()) return false;
    ++extra;
  }
  if (extra > 0)
    return s.fail_here(
        fmt::format("invalid length {}, expected {} element{} in sequence", n + extra, n, n == 1 ? "" : "s"));
  return s.end_array();
}

bool read_tag(Reader& s, int& index) {
  int c = s.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '"') return s.invalid_type("variant identifier");
  return zem_json::read_variant_index(s, index, kNodeKindNames.data(), kNodeKindCount, "variant identifier");
}

bool decode_kind(Reader& s, std::string_view text, NodeKind& out) {
  int index = -1;
  int c = s.peek_value();
  if (c == '{') {
    s.begin_object();
    bool first = true;
    for (;;) {
      int k = s.next_key(first);
      if (k < 0) return false;
      if (k == 0) break;
      std::string_view key;
      if (!s.read_key(key)) return false;
      bool is_tag = key == "type";
      if (is_tag && index >= 0) return s.fail_here("duplicate field `type`");
      if (!s.colon()) return false;
      if (is_tag ? !read_tag(s, index) : !s.skip_value()) return false;
    }
    if (!s.end_object()) return false;
    if (index < 0) return s.fail_here("missing field `type`");
    return detail::with_kind(static_cast<std::size_t>(index), [&](auto I) {
      detail::KindAt<I> v{};
      if (!read_settings_object(text, v, s)) return false;
      out = NodeKind(std::move(v));
      return true;
    });
  }
  s.begin_array();
  bool first = true;
  int k = s.next_element(first);
  if (k < 0) return false;
  if (k == 0) {
    s.end_array();
    return s.fail_here("missing field `type`");
  }
  if (!read_tag(s, index)) return false;
  return detail::with_kind(static_cast<std::size_t>(index), [&](auto I) {
    detail::KindAt<I> v{};
    if (!read_settings_array(s, first, v, I)) return false;
    out = NodeKind(std::move(v));
    return true;
  });
}

}  // namespace

std::string_view stored_name(Space v) { return name_of(v); }
std::string_view stored_name(CompareOp v) { return name_of(v); }
std::string_view stored_name(MathOp v) { return name_of(v); }
std::string_view stored_name(NumberKind v) { return name_of(v); }
std::string_view stored_name(LogicOp v) { return name_of(v); }
std::string_view stored_name(Conversion v) { return name_of(v); }

std::string_view label(CompareOp v) {
  static constexpr std::array<std::string_view, 6> labels = {"=", "≠", "<", "≤", ">", "≥"};
  return labels[static_cast<std::size_t>(v)];
}

std::string_view label(MathOp v) {
  static constexpr std::array<std::string_view, 4> labels = {"+", "\u2212", "\u00d7", "\u00f7"};
  return labels[static_cast<std::size_t>(v)];
}

std::string_view label(Conversion v) {
  static constexpr std::array<std::string_view, 4> labels = {"Int \u2192 Float", "Float \u2192 Int",
                                                             "Float \u2192 Text", "Int \u2192 Text"};
  return labels[static_cast<std::size_t>(v)];
}

ValueType number_type(NumberKind v) {
  switch (v) {
    case NumberKind::Int: return {ValueKind::Int, {}};
    case NumberKind::Float: return {ValueKind::Float, {}};
    case NumberKind::Vector3: break;
  }
  return {ValueKind::Vector3, {}};
}

std::string_view kind_name(NodeKindId id) { return kNodeKindNames[static_cast<std::size_t>(id)]; }

void write_node_kind(const NodeKind& kind, zem_json::TextWriter& writer) { write_kind(kind, writer); }
void write_node_kind(const NodeKind& kind, zem_json::ValueBuilder& writer) { write_kind(kind, writer); }

bool read_node_kind(Reader& reader, NodeKind& out) {
  int c = reader.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '{' && c != '[') return reader.invalid_type("internally tagged enum NodeKind");
  // The tag may stand anywhere: the whole value is collected first.
  std::string text;
  if (!reader.skip_value(&text)) return false;
  Reader s(text);
  if (!decode_kind(s, text, out)) return reader.fail_from(s.error());
  return true;
}

}  // namespace zem_diagram
