#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "unicode.hpp"
#include "zem_base/text.hpp"
#include "zem_x/value.hpp"

namespace zem_x::value {
namespace {

using Args = std::span<const XValue>;
using Fail = std::unexpected<std::string>;

std::optional<std::string> arity(std::string_view name, Args args, std::size_t n) {
  if (args.size() == n) return std::nullopt;
  return fmt::format("{} expects {} argument(s)", name, n);
}

std::string text_of(const XValue& v) { return value_display(v); }

// Pieces of s between occurrences of sep; an empty separator matches before
// every character and at the end.
std::vector<XValue> split(std::string_view s, std::string_view sep) {
  std::vector<XValue> out;
  auto piece = [&](std::string_view p) { out.push_back(XValue::string(std::string(p))); };
  if (sep.empty()) {
    out.reserve(s.size() + 2);
    piece({});
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t start = pos;
      unicode::decode_utf8(s, pos);
      piece(s.substr(start, pos - start));
    }
    piece({});
    return out;
  }
  std::size_t start = 0;
  for (std::size_t hit; (hit = s.find(sep, start)) != std::string_view::npos; start = hit + sep.size())
    piece(s.substr(start, hit - start));
  piece(s.substr(start));
  return out;
}

std::string replace(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t start = pos;
      unicode::decode_utf8(s, pos);
      out += to;
      out += s.substr(start, pos - start);
    }
    out += to;
    return out;
  }
  std::size_t start = 0;
  for (std::size_t hit; (hit = s.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
    out += s.substr(start, hit - start);
    out += to;
  }
  out += s.substr(start);
  return out;
}

TextResult<XValue> string_method(const SharedText& text, std::string_view name, Args args) {
  std::string_view s = text.view();
  if (name == "Trim") return XValue::string(unicode::trim(s));
  if (name == "Upper") return XValue::string(zem::text::to_upper(s));
  if (name == "Lower") return XValue::string(zem::text::to_lower(s));
  if (name == "Length") return XValue::integer(static_cast<std::int64_t>(unicode::count_chars(s)));
  if (name == "Split") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    std::string sep = text_of(args[0]);
    // Splitting between every character gives one piece per character.
    std::size_t most = sep.empty() ? s.size() + 2 : s.size() / sep.size() + 1;
    if (most > kMaxListLength && (sep.empty() ? unicode::count_chars(s) + 2 : most) > kMaxListLength)
      return Fail("INDEX is too large");
    return value_list(split(s, sep));
  }
  if (name == "Replace") {
    if (auto e = arity(name, args, 2)) return Fail(*e);
    std::string from = text_of(args[0]), to = text_of(args[1]);
    // Worst case: the replacement after every character, or at every match.
    std::size_t pieces = from.empty() ? s.size() + 1 : s.size() / from.size();
    if (to.size() > from.size() &&
        pieces * (to.size() - from.size()) > kMaxTextBytes - std::min(s.size(), kMaxTextBytes))
      return Fail("STRING is too large");
    return XValue::string(replace(s, from, to));
  }
  if (name == "Contains") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    return XValue::boolean(s.find(text_of(args[0])) != std::string_view::npos);
  }
  if (name == "StartsWith") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    return XValue::boolean(s.starts_with(text_of(args[0])));
  }
  return Fail(fmt::format("STRING has no method `{}`", name));
}

double length_of(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TextResult<XValue> vector_method(Vec3 a, std::string_view name, Args args) {
  auto other = [&]() -> TextResult<Vec3> {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    if (!args[0].is(ValueKind::Vector)) return Fail(fmt::format("{} expects a VECTOR", name));
    return args[0].as_vector();
  };
  if (name == "Length") return XValue::number(length_of(a));
  if (name == "Normalize") {
    double sq = a.x * a.x + a.y * a.y + a.z * a.z;
    if (!(sq > 0)) return XValue::vector(a);
    double len = std::sqrt(sq);
    return XValue::vector(a.x / len, a.y / len, a.z / len);
  }
  if (name == "Dot" || name == "Cross" || name == "Distance") {
    auto b = other();
    if (!b) return Fail(std::move(b.error()));
    if (name == "Dot") return XValue::number(a.x * b->x + a.y * b->y + a.z * b->z);
    if (name == "Cross")
      return XValue::vector(a.y * b->z - a.z * b->y, a.z * b->x - a.x * b->z, a.x * b->y - a.y * b->x);
    return XValue::number(length_of(Vec3{a.x - b->x, a.y - b->y, a.z - b->z}));
  }
  return Fail(fmt::format("VECTOR has no member `{}`", name));
}

TextResult<XValue> list_method(XList& list, std::string_view name, Args args) {
  if (name == "Length") {
    ReadBorrow read(list.borrow);
    return XValue::integer(static_cast<std::int64_t>(list.items.size()));
  }
  if (name == "Find" || name == "Contains") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    ReadBorrow read(list.borrow);
    auto it =
        std::find_if(list.items.begin(), list.items.end(), [&](const XValue& v) { return values_equal(v, args[0]); });
    if (name == "Contains") return XValue::boolean(it != list.items.end());
    return XValue::integer(it == list.items.end() ? -1 : static_cast<std::int64_t>(it - list.items.begin()));
  }
  if (name == "Join") {
    std::string sep = args.empty() ? std::string() : text_of(args[0]);
    ReadBorrow read(list.borrow);
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      if (i) out += sep;
      out += value_display(list.items[i]);
      if (out.size() > kMaxTextBytes) return Fail("STRING is too large");
    }
    return XValue::string(std::move(out));
  }
  if (name == "Copy") {
    ReadBorrow read(list.borrow);
    return value_list(list.items);
  }
  // Values taken out are released after the write borrow ends: dropping the
  // last holder of a container never needs this list's borrow.
  XValue removed;
  if (name == "Add") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    WriteBorrow write(list.borrow);
    list.items.push_back(args[0]);
    return XValue::null();
  }
  if (name == "Pop") {
    {
      WriteBorrow write(list.borrow);
      if (list.items.empty()) return XValue::null();
      removed = std::move(list.items.back());
      list.items.pop_back();
    }
    return removed;
  }
  if (name == "Clear") {
    std::vector<XValue> old;
    {
      WriteBorrow write(list.borrow);
      old.swap(list.items);
    }
    return XValue::null();
  }
  if (name == "Reverse") {
    WriteBorrow write(list.borrow);
    std::reverse(list.items.begin(), list.items.end());
    return XValue::null();
  }
  if (name == "Insert") {
    if (auto e = arity(name, args, 2)) return Fail(*e);
    std::int64_t pos;
    if (args[0].is(ValueKind::Integer)) {
      pos = args[0].as_integer();
    } else if (args[0].is(ValueKind::Float) && args[0].as_float() == std::trunc(args[0].as_float())) {
      pos = saturate_to_integer(args[0].as_float());
    } else {
      return Fail("Insert(index, value)");
    }
    WriteBorrow write(list.borrow);
    if (pos < 0 || static_cast<std::uint64_t>(pos) > list.items.size())
      return Fail(fmt::format("index {} is out of range", pos));
    list.items.insert(list.items.begin() + pos, args[1]);
    return XValue::null();
  }
  if (name == "Remove") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    {
      WriteBorrow write(list.borrow);
      auto pos = list_index(args[0], list.items.size(), 0);
      if (!pos) return Fail(std::move(pos.error().message));
      removed = std::move(list.items[*pos]);
      list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(*pos));
    }
    return removed;
  }
  return Fail(fmt::format("INDEX has no method `{}`", name));
}

TextResult<XValue> object_method(XObject& object, std::string_view name, Args args) {
  if (name == "Length") {
    ReadBorrow read(object.borrow);
    return XValue::integer(static_cast<std::int64_t>(object.entries.size()));
  }
  if (name == "Keys") {
    ReadBorrow read(object.borrow);
    std::vector<XValue> keys;
    keys.reserve(object.entries.size());
    for (const auto& e : object.entries) keys.push_back(XValue::string(e.first));
    return value_list(std::move(keys));
  }
  if (name == "Has") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    std::string key = text_of(args[0]);
    ReadBorrow read(object.borrow);
    return XValue::boolean(object.find(key) != XObject::npos);
  }
  if (name == "Remove") {
    if (auto e = arity(name, args, 1)) return Fail(*e);
    std::string key = text_of(args[0]);
    XValue removed;
    {
      WriteBorrow write(object.borrow);
      std::size_t at = object.find(key);
      if (at == XObject::npos) return XValue::null();
      removed = std::move(object.entries[at].second);
      object.erase_at(at);
    }
    return removed;
  }
  return Fail(fmt::format("OBJECT has no method `{}`", name));
}

}  // namespace

TextResult<XValue> builtin_method(const XValue& receiver, std::string_view name, std::span<const XValue> args) {
  switch (receiver.kind()) {
    case ValueKind::String:
      return string_method(receiver.as_string(), name, args);
    case ValueKind::Vector:
      return vector_method(receiver.as_vector(), name, args);
    case ValueKind::Index:
      return list_method(*receiver.as_list(), name, args);
    case ValueKind::Object:
      return object_method(*receiver.as_object(), name, args);
    default:
      return Fail(fmt::format("{} has no member `{}`", xvalue_type_name(receiver), name));
  }
}

XResult<std::size_t> list_index(const XValue& index, std::size_t length, std::uint32_t line) {
  std::int64_t i;
  if (index.is(ValueKind::Integer)) {
    i = index.as_integer();
  } else if (index.is(ValueKind::Float) && std::isfinite(index.as_float()) &&
             index.as_float() == std::trunc(index.as_float())) {
    i = saturate_to_integer(index.as_float());
  } else {
    return std::unexpected(
        make_error(fmt::format("index must be an INTEGER, got {}", xvalue_type_name(index)), line, 0));
  }
  auto len = static_cast<std::int64_t>(length);
  std::int64_t pos = i < 0 ? i + len : i;
  if (pos < 0 || pos >= len)
    return std::unexpected(make_error(fmt::format("index {} is out of range (length {})", i, length), line, 0));
  return static_cast<std::size_t>(pos);
}

}  // namespace zem_x::value
