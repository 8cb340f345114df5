/*
 * Converts node kinds to and from JSON, driven by the settings tables. Writing puts the type name
 * first and then each setting in table order. Reading accepts an object or an array: the type tag
 * is decoded straight from the reader, while the settings are kept as text until the kind is
 * known. Each text is then parsed by a reader of its own through the read_setting overload for the
 * field's type, and its errors are carried back to the outer reader. The output is assigned only
 * once the whole kind has been decoded.
 */
#include "zem_diagram/node_kind.hpp"

#include <fmt/format.h>

#include "kind_settings.hpp"
#include "zem_json/codec.hpp"

namespace zem_diagram {

using zem_json::Reader;

// A name's position serves both as its NodeKindId and as its alternative in NodeKindVariant, so
// the three must change together. A name left out at the end would compile and leave an empty
// string.
const std::array<std::string_view, kNodeKindCount> kNodeKindNames = {
    "OnStart",         "OnInteract",      "OnTriggerEnter", "OnTriggerExit",  "OnTimer",
    "OnCustomEvent",   "GetSelf",         "GetPosition",    "SetPosition",    "MoveOverTime",
    "SetRotation",     "SetScale",        "SetTransform",   "SetVisible",     "SetTint",
    "SetGravityScale", "SetSceneGravity", "ApplyImpulse",   "SetVelocity",    "GetVelocity",
    "DatasetRow",      "Constant",        "GetVariable",    "SetVariable",    "Compare",
    "Branch",          "Sequence",        "Delay",          "Math",           "Logic",
    "Convert",         "MakeVector3",     "BreakVector3",   "GetScriptField", "SetScriptField",
    "PlaySound",       "StopSound",       "EmitEvent",      "RunScript"};

namespace {

// Left undefined on purpose of selection: a type without a specialization fails the OperatorEnum
// test and cannot reach the enum overloads. In each specialization the names must follow the
// enum's order, because they are indexed by its value and read back by casting the index.
template <typename E>
struct EnumNames;
template <>
struct EnumNames<Space> {
  static constexpr std::array<std::string_view, 2> v = {"World", "Local"};
};
template <>
struct EnumNames<CompareOp> {
  static constexpr std::array<std::string_view, 6> v = {"Equal",       "NotEqual", "Less",
                                                        "LessOrEqual", "Greater",  "GreaterOrEqual"};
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

// Indexes the table with no range check, so v must be one of the enum's declared values.
template <typename E>
std::string_view name_of(E v) {
  return EnumNames<E>::v[static_cast<std::size_t>(v)];
}

// Limits the enum overloads of write_setting and read_setting to types that have a name table,
// which keeps them apart from the overloads for strings, numbers and lists.
template <typename E>
concept OperatorEnum = requires { EnumNames<E>::v; };

// ------------------------------------------------------------ writing

template <typename W>
void write_setting(W& w, const std::string& v) {
  w.string(v);
}
template <typename W>
void write_setting(W& w, const ValueType& v) {
  zem_json::Codec<ValueType>::write(w, v);
}
template <typename W>
void write_setting(W& w, std::uint8_t v) {
  // Goes out as an unsigned number, not as a character.
  w.u64(v);
}
template <typename W, OperatorEnum E>
void write_setting(W& w, E v) {
  w.string(name_of(v));
}
template <typename W>
void write_setting(W& w, const std::vector<ValueType>& v) {
  w.begin_array();
  for (const ValueType& t : v) write_setting(w, t);
  w.end_array();
}
// An empty setting is still written, as null, so its key is present in the object. The object
// reader also accepts the key being absent.
template <typename W, typename T>
void write_setting(W& w, const std::optional<T>& v) {
  if (v)
    write_setting(w, *v);
  else
    w.null();
}

// Logic, for example, is written as "type" followed by "op". The order comes from the table, so
// the same kind gives its members in the same order each time.
template <typename W>
void write_kind(const NodeKind& kind, W& w) {
  w.begin_object();
  w.key("type");
  w.string(kind_name(kind));
  std::visit(
      [&](const auto& k) {
        using K = std::remove_cvref_t<decltype(k)>;
        // The fold over the comma operator runs left to right, so each key is written directly
        // before its own value.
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
    bool is_null = false;
    // The peeked letter has already settled that null is expected, so only the success of the read
    // matters.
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
  // A string is matched against the names and then judged by bare. A map is first copied out as
  // text and walked twice: once to count its members, once to decode the single one. {"Int": null}
  // passes the count, while {} and {"Int": null, "Bool": null} are refused before any name is
  // looked up.
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') {
    if (!zem_json::read_variant_index(r, index, names, count, "variant identifier")) return false;
    return bare(r, index);
  }
  if (c != '{') return r.invalid_type("string or map");
  std::string text;
  // This moves r past the whole map, so the decoding below runs on the copy and has to carry its
  // errors back to r.
  if (!r.skip_value(&text)) return false;
  // Count the members first: anything but exactly one is refused whole.
  {
    Reader m(text);
    m.peek_value();
    m.begin_object();
    std::size_t members = 0;
    // The text was read whole already, so the visit itself cannot fail.
    (void)zem_json::for_each_member(m, [&](std::string_view) {
      ++members;
      return m.colon() && m.skip_value();
    });
    if (members != 1) return r.invalid_value("map", "map with a single key");
  }
  // A fresh reader starts again at the top of the same text, since the counting pass has used up
  // the first one. The count has proved that one key exists, so the result of next_key needs no
  // check.
  Reader m(text);
  m.peek_value();
  m.begin_object();
  bool first = true;
  m.next_key(first);
  if (!zem_json::read_variant_index(m, index, names, count, "variant identifier") || !m.colon() || !payload(m, index))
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
  // The cast relies on the names standing in enum order. A failed read returns earlier and leaves
  // out alone.
  out = static_cast<E>(index);
  return true;
}

// Row is the one kind here that carries data, the name of its dataset: {"Row": "items"} is
// accepted and a bare "Row" is refused. The other kinds may be written "Int", {"Int": null} or
// {"Int": {}}.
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
  // For kinds other than Row the dataset was not filled and stays empty.
  out = ValueType{static_cast<ValueKind>(index), std::move(dataset)};
  return true;
}

bool read_setting(Reader& r, std::string& out) { return r.read_string(out, "a string"); }

bool read_setting(Reader& r, std::uint8_t& out) { return zem_json::Codec<std::uint8_t>::read(r, out); }

// Lists and optional settings hold settings of the kinds above.
struct SettingCodec {
  // Adapts the read_setting overloads to the shape the list and optional codecs call, so nested
  // values follow the same buffered rules as single ones. Overloads for the types held this way
  // should be declared before this struct to be sure of being found.
  template <typename T>
  static bool read(Reader& r, T& out) {
    return read_setting(r, out);
  }
};

bool read_setting(Reader& r, std::vector<ValueType>& out) {
  return zem_json::VectorCodec<ValueType, SettingCodec>::read(r, out);
}

template <typename T>
bool read_setting(Reader& r, std::optional<T>& out) {
  return zem_json::OptionalCodec<T, SettingCodec>::read(r, out);
}

// Tells read_settings_object which settings may be missing without an error.
template <typename T>
constexpr bool kIsOptional = false;
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// One collected member of a kind object: its key and its value's text.
struct Member {
  // Owns a copy of the key, because the view handed to the member callback is not kept.
  std::string key;
  std::string value;
};

// Decodes one collected value as setting `s`; a failure is placed on `r`.
template <typename K, typename S>
bool decode_setting(Reader& r, const std::string& text, K& out, const S& s) {
  // The stored text gets a reader of its own. Without fail_from the error would stay in that
  // reader and be lost when it goes out of scope.
  Reader sub(text);
  if (!read_setting(sub, out.*(s.member))) return r.fail_from(sub.error());
  return true;
}

// Object form: the settings of kind K among the collected members, in
// document order; members with other keys are ignored.
template <typename K>
bool read_settings_object(Reader& r, const std::vector<Member>& members, K& out) {
  // For Compare, which has "op" and "number", members "number", "note" and "op" fill slots 1 and 0
  // and skip "note". Because decoding follows the document, the first bad member there is the one
  // reported, and missing settings are looked for only after every member has passed.
  constexpr std::size_t n = detail::kSettingCount<K>;
  std::array<bool, n> seen{};
  for (const Member& m : members) {
    int found = -1;
    std::size_t i = 0;
    // Walks the table with i counting positions, so found ends as the index of the matching key,
    // or stays -1 when none matches.
    std::apply([&](const auto&... s) { ((s.key == m.key ? (found = static_cast<int>(i)) : 0, ++i), ...); },
               detail::Settings<K>::fields);
    // Skipped before the duplicate check, so an unknown key may even be repeated.
    if (found < 0) continue;
    std::size_t f = static_cast<std::size_t>(found);
    // Refused before the second value is decoded, so neither the first nor the last occurrence
    // silently wins.
    if (seen[f]) return r.fail_here(fmt::format("duplicate field `{}`", m.key));
    seen[f] = true;
    if (!detail::with_setting<K>(f, [&](const auto& s) { return decode_setting(r, m.value, out, s); })) return false;
  }
  std::string_view missing;
  std::size_t i = 0;
  // Finds the first setting in table order that was neither seen nor optional. Once missing is set
  // the later ones are passed over, so one name is reported at a time.
  std::apply(
      [&](const auto&... s) {
        (((missing.empty() && !seen[i] && !kIsOptional<typename std::remove_cvref_t<decltype(s)>::Member>)
              ? (missing = s.key, 0)
              : 0,
          ++i),
         ...);
      },
      detail::Settings<K>::fields);
  if (!missing.empty()) return r.fail_here(fmt::format("missing field `{}`", missing));
  return true;
}

// Array form: the elements after the tag are the settings in order, every
// one of them needed.
template <typename K>
bool read_settings_array(Reader& r, const std::vector<std::string>& elements, K& out, std::size_t index) {
  // Compare needs two elements after the tag. With one, the loop decodes it, reaches i = 1 equal
  // to the size and reports invalid length 1. Optional settings must be present as well, since a
  // gap would shift the later positions.
  constexpr std::size_t n = detail::kSettingCount<K>;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == elements.size()) {
      std::string name = fmt::format("NodeKind::{}", kNodeKindNames[index]);
      return r.fail_here(
          fmt::format("invalid length {}, expected {}", i, zem_json::length_text("struct variant", name, n)));
    }
    if (!detail::with_setting<K>(i, [&](const auto& s) { return decode_setting(r, elements[i], out, s); }))
      return false;
  }
  // Checked after decoding, so a bad setting is reported ahead of a surplus one. Three elements
  // for a kind with one setting read "invalid length 3, expected 1 element in sequence".
  if (elements.size() > n)
    return r.fail_here(
        fmt::format("invalid length {}, expected {} element{} in sequence", elements.size(), n, n == 1 ? "" : "s"));
  return true;
}

bool read_tag(Reader& r, int& index) {
  return zem_json::read_variant_index(r, index, kNodeKindNames.data(), kNodeKindCount, "variant identifier");
}

// Phase 1 reads the kind value itself: the tag is decoded as soon as it is
// met, every other member is collected as text (it may stand before the
// tag). Phase 2 decodes the named kind's settings from what was collected.
bool read_object_form(Reader& r, NodeKind& out) {
  // The caller has already peeked the opening brace, so the result is not checked.
  r.begin_object();
  std::vector<Member> members;
  // Stays -1 until a tag is read, which serves both the duplicate check and the missing check.
  int index = -1;
  bool members_read = zem_json::for_each_member(r, [&](std::string_view key) {
    if (key == "type") {
      if (index >= 0) return r.fail_here("duplicate field `type`");
      return r.colon() && read_tag(r, index);
    }
    Member m{std::string(key), {}};
    // The value is copied as text because its type is unknown until the tag is met, which may be
    // later in the object.
    if (!r.colon() || !r.skip_value(&m.value)) return false;
    members.push_back(std::move(m));
    return true;
  });
  if (!members_read) return false;
  if (index < 0) return r.fail_here("missing field `type`");
  return detail::with_kind(static_cast<std::size_t>(index), [&](auto I) {
    // Starts from the kind's defaults, which an optional setting keeps when its key is absent.
    detail::KindAt<I> v{};
    if (!read_settings_object(r, members, v)) return false;
    out = NodeKind(std::move(v));
    return true;
  });
}

// The tag has to be the first element here, unlike in the object form. The rest are still
// collected as text, so that both forms decode settings through the same overloads.
bool read_array_form(Reader& r, NodeKind& out) {
  r.begin_array();
  bool first = true;
  int k = r.next_element(first);
  if (k < 0) return false;
  // An empty array is closed first and then reported as lacking its type, with the same message as
  // an object without one.
  if (k == 0) {
    if (!r.end_array()) return false;
    return r.fail_here("missing field `type`");
  }
  int index = -1;
  if (!read_tag(r, index)) return false;
  std::vector<std::string> elements;
  for (;;) {
    k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) break;
    // The reader writes straight into the new last element of the list, so no further copy is
    // made.
    if (!r.skip_value(&elements.emplace_back())) return false;
  }
  if (!r.end_array()) return false;
  return detail::with_kind(static_cast<std::size_t>(index), [&](auto I) {
    detail::KindAt<I> v{};
    if (!read_settings_array(r, elements, v, I)) return false;
    out = NodeKind(std::move(v));
    return true;
  });
}

}  // namespace

// These overloads make the stored names available outside this file, taken from the same tables
// the reader and writer use.
std::string_view stored_name(Space v) { return name_of(v); }
std::string_view stored_name(CompareOp v) { return name_of(v); }
std::string_view stored_name(MathOp v) { return name_of(v); }
std::string_view stored_name(NumberKind v) { return name_of(v); }
std::string_view stored_name(LogicOp v) { return name_of(v); }
std::string_view stored_name(Conversion v) { return name_of(v); }

// Symbols for display; the reader and writer use the EnumNames tables instead. The entries must
// follow the enum's order all the same, as the value indexes them.
std::string_view label(CompareOp v) {
  static constexpr std::array<std::string_view, 6> labels = {"=", "≠", "<", "≤", ">", "≥"};
  return labels[static_cast<std::size_t>(v)];
}

std::string_view label(MathOp v) {
  // The second entry is the minus sign U+2212, not the ASCII hyphen, so comparing it with "-"
  // fails.
  static constexpr std::array<std::string_view, 4> labels = {"+", "\u2212", "\u00d7", "\u00f7"};
  return labels[static_cast<std::size_t>(v)];
}

std::string_view label(Conversion v) {
  static constexpr std::array<std::string_view, 4> labels = {"Int \u2192 Float", "Float \u2192 Int",
                                                             "Float \u2192 Text", "Int \u2192 Text"};
  return labels[static_cast<std::size_t>(v)];
}

// Maps to a value type with an empty dataset. Vector3 leaves the switch for the final return, so
// every path returns a value.
ValueType number_type(NumberKind v) {
  switch (v) {
    case NumberKind::Int:
      return {ValueKind::Int, {}};
    case NumberKind::Float:
      return {ValueKind::Float, {}};
    case NumberKind::Vector3:
      break;
  }
  return {ValueKind::Vector3, {}};
}

std::string_view kind_name(NodeKindId id) { return kNodeKindNames[static_cast<std::size_t>(id)]; }

// Both writers share one template, so the text output and the built value have the same members in
// the same order.
void write_node_kind(const NodeKind& kind, zem_json::TextWriter& writer) { write_kind(kind, writer); }
void write_node_kind(const NodeKind& kind, zem_json::ValueBuilder& writer) { write_kind(kind, writer); }

// Only the first character is peeked, so the chosen form still finds its opening bracket unread.
// Anything other than an object or an array is a type error.
bool read_node_kind(Reader& reader, NodeKind& out) {
  int c = reader.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '{') return read_object_form(reader, out);
  if (c == '[') return read_array_form(reader, out);
  return reader.invalid_type("internally tagged enum NodeKind");
}

}  // namespace zem_diagram
