// Records described once for zem_json (zem_json/codec.hpp: keys, members,
// required flags, record name) read from TOML by the same description.
//
// A field whose member type has no TOML reader of its own, or whose TOML form
// differs, names one in its codec: `static Read<M> read_toml(const Value&)`.
// A description that sets kSortedKeys takes a table's keys in byte order;
// one that sets kSkipUnknown passes over undeclared keys unread (a file a
// newer program may have extended), instead of checking their integers.
#pragma once

#include <concepts>
#include <string>
#include <tuple>

#include "zem_json/codec.hpp"
#include "zem_toml/read.hpp"

namespace zem_toml {
namespace detail {

template <typename T, typename M, typename Cd>
void add_described_field(Record<T>& record, const zem_json::Field<T, M, Cd>& f) {
  const bool required = (f.flags & zem_json::kRequired) != 0;
  if constexpr (requires(const Value& v) {
                  { Cd::read_toml(v) } -> std::same_as<Read<M>>;
                }) {
    M T::*member = f.member;
    std::move(record).custom(
        f.key,
        [member](T& out, const Value& v) -> Read<void> {
          auto got = Cd::read_toml(v);
          if (!got) return zem::fail(std::move(got));
          out.*member = std::move(*got);
          return {};
        },
        required);
  } else {
    std::move(record).field(f.key, f.member, required);
  }
}

}  // namespace detail

// The TOML record of a described type: unknown keys refused when the
// description refuses them, and the positional form unless it is object-only.
template <zem_json::Record T>
const Record<T>& described_record() {
  static const Record<T> record = [] {
    using D = zem_json::Description<T>;
    constexpr std::string_view name = zem_json::record_name<D>();
    Record<T> r{std::string(name)};
    std::apply([&](const auto&... f) { (detail::add_described_field(r, f), ...); }, D::kFields);
    if constexpr (requires { D::kDenyUnknown; }) std::move(r).unknown_keys(UnknownKeys::Refuse);
    if constexpr (requires { D::kSkipUnknown; }) std::move(r).unknown_keys(UnknownKeys::Skip);
    if constexpr (requires { D::kSortedKeys; }) std::move(r).sorted_keys();
    if constexpr (!requires { D::kObjectOnly; })
      std::move(r).positional(
          zem_json::length_text("struct", name, std::tuple_size_v<std::remove_cvref_t<decltype(D::kFields)>>));
    return r;
  }();
  return record;
}

template <typename T>
  requires(zem_json::Record<T> && !HasRecord<T>)
struct Reader<T> {
  static Read<T> read(const Value& v) { return described_record<T>().read(v); }
};

}  // namespace zem_toml
