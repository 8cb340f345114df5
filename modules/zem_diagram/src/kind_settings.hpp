// The settings of each node kind as (stored key, member) pairs in declared
// order: one table drives the writer, both reader forms and the tests.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zem_diagram/node_kind.hpp"

namespace zem_diagram::detail {

// Ties a stored key to a pointer to member, so generic code can reach the field as k.*(s.member).
// Member exposes the field's type, which the object reader uses to tell whether a setting may be
// left out.
template <typename K, typename M>
struct Setting {
  using Member = M;
  std::string_view key;
  M K::*member;
};

// Deduces both template arguments from the member pointer, so the table entries need not spell
// them out.
template <typename K, typename M>
constexpr Setting<K, M> setting(std::string_view key, M K::*member) {
  return {key, member};
}

// Kinds without settings.
template <typename K>
struct Settings {
  // The empty tuple makes the loops over settings do nothing: such a kind is written with its type
  // alone, and its array form takes no elements after the tag.
  static constexpr auto fields = std::tuple{};
};

// S lets each entry name its members without repeating the kind. The order of the arguments is
// part of the stored format: the writer follows it, and the array form assigns elements by
// position, so reordering would make existing arrays read into the wrong fields.
#define ZEM_DIAGRAM_SETTINGS(K, ...)                        \
  template <>                                               \
  struct Settings<kinds::K> {                               \
    using S = kinds::K;                                     \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

// In array form the element after the tag is the event and the next one the payload; in object
// form the keys may come in any order.
ZEM_DIAGRAM_SETTINGS(OnCustomEvent, setting("event", &S::event), setting("payload", &S::payload));
ZEM_DIAGRAM_SETTINGS(GetPosition, setting("space", &S::space));
ZEM_DIAGRAM_SETTINGS(SetPosition, setting("space", &S::space));
ZEM_DIAGRAM_SETTINGS(SetRotation, setting("space", &S::space));
ZEM_DIAGRAM_SETTINGS(SetTransform, setting("space", &S::space));
ZEM_DIAGRAM_SETTINGS(DatasetRow, setting("dataset", &S::dataset), setting("row", &S::row));
ZEM_DIAGRAM_SETTINGS(Constant, setting("constant", &S::constant));
ZEM_DIAGRAM_SETTINGS(GetVariable, setting("name", &S::name));
ZEM_DIAGRAM_SETTINGS(SetVariable, setting("name", &S::name));
ZEM_DIAGRAM_SETTINGS(Compare, setting("op", &S::op), setting("number", &S::number));
ZEM_DIAGRAM_SETTINGS(Sequence, setting("outputs", &S::outputs));
ZEM_DIAGRAM_SETTINGS(Math, setting("op", &S::op), setting("number", &S::number));
ZEM_DIAGRAM_SETTINGS(Logic, setting("op", &S::op));
ZEM_DIAGRAM_SETTINGS(Convert, setting("conversion", &S::conversion));
ZEM_DIAGRAM_SETTINGS(GetScriptField, setting("field", &S::field), setting("value_type", &S::value_type));
ZEM_DIAGRAM_SETTINGS(SetScriptField, setting("field", &S::field), setting("value_type", &S::value_type));
ZEM_DIAGRAM_SETTINGS(EmitEvent, setting("event", &S::event), setting("payload", &S::payload));
ZEM_DIAGRAM_SETTINGS(RunScript, setting("function", &S::function), setting("args", &S::args));

#undef ZEM_DIAGRAM_SETTINGS

// Sets the length the array form demands and the size of the table that tracks which settings were
// seen.
template <typename K>
inline constexpr std::size_t kSettingCount = std::tuple_size_v<std::remove_cvref_t<decltype(Settings<K>::fields)>>;

template <std::size_t I>
using KindAt = std::variant_alternative_t<I, NodeKindVariant>;

// Calls f(std::integral_constant<std::size_t, I>) for the kind at `index`.
template <typename F>
bool with_kind(std::size_t index, F&& f) {
  // Turns a runtime index into a compile-time one. For index 2 the tests for 0 and 1 give false,
  // then f is called with 2 and the comma yields true, which stops the fold whatever f returned.
  // The result of f travels in ok, and an index beyond the last kind returns false without calling
  // f.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<kNodeKindCount>{});
}

// Calls f(setting) for the setting at `index` of kind K.
template <typename K, typename F>
bool with_setting(std::size_t index, F&& f) {
  // Works like with_kind, but over the settings tuple, so f receives a differently typed setting
  // for each index and must be generic. A kind without settings gives an empty fold, and the
  // result is false.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I ? (ok = f(std::get<I>(Settings<K>::fields)), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<kSettingCount<K>>{});
}

}  // namespace zem_diagram::detail
