/*
 * Carries TOML values to JSON and back by recursing over arrays and tables. to_json builds a JSON
 * tree and reports trouble as a TomlError, while the streaming pair reads from and writes to a
 * JSON reader or writer, where a failed read shows as false. All of them share one spelling for
 * date-times, an object whose single key is kDateTimeKey; on reading, its text goes back through
 * the TOML parser. Values that come from JSON have no place in a TOML text and so carry an empty
 * span.
 */
#include "zem_toml/json.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "zem_json/codec.hpp"
#include "zem_toml/read.hpp"

namespace zem_toml {
namespace {

// Keeps a span that is already set, so the position of the innermost value survives while the
// error passes up through the enclosing arrays and tables.
TomlError placed(TomlError e, Span span) {
  if (!e.span) e.span = span;
  return e;
}

constexpr std::string_view kAnyToml = "any valid TOML value";

Value toml(Value::Data data) { return Value(std::move(data), Span{}); }

// A date-time from its TOML text, through the TOML reader itself.
std::optional<DateTime> parse_date_time(std::string_view text) {
  // The text is pasted into a one-line document, so characters that could start a comment, end the
  // line or begin another key are refused first.
  if (text.find_first_of("#\n\r=") != std::string_view::npos) return std::nullopt;
  auto doc = parse(fmt::format("v = {}", text));
  if (!doc || doc->table().size() != 1) return std::nullopt;
  const Value* v = doc->table().find("v");
  if (!v || !v->date_time()) return std::nullopt;
  return *v->date_time();
}

// A settings value from JSON; null at the top leaves `out` empty.
bool read_json_value(zem_json::Reader& r, std::optional<Value>& out, bool top) {
  int c = r.peek_value();
  if (c == zem_json::Reader::kEof) return false;
  switch (c) {
    case 'n': {
      // TOML has no null, so inside an array or object it is a type error; `top` is true just for
      // the outermost call.
      if (!top) return r.invalid_type(kAnyToml);
      bool is_null = false;
      if (!r.read_null(is_null)) return false;
      out.reset();
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b, kAnyToml)) return false;
      out = toml(b);
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s, kAnyToml)) return false;
      out = toml(std::move(s));
      return true;
    }
    case '[': {
      if (!r.begin_array()) return false;
      Array arr;
      bool first = true;
      for (;;) {
        int k = r.next_element(first);
        if (k < 0) return false;
        if (k == 0) break;
        std::optional<Value> item;
        if (!read_json_value(r, item, false)) return false;
        // A nested read that succeeds has filled `item`, because the branch that resets it needs
        // `top`; the dereference relies on this.
        arr.push_back(std::move(*item));
      }
      if (!r.end_array()) return false;
      out = toml(std::move(arr));
      return true;
    }
    case '{': {
      if (!r.begin_object()) return false;
      Table table;
      table.origin = Table::Origin::Inline;
      bool is_date_time = false;
      bool members_read = zem_json::for_each_member(r, [&](std::string_view key_view) {
        std::string key(key_view);
        if (!r.colon()) return false;
        // The tag counts just as the first member. After an ordinary member the same key is stored
        // like any other, and after the tag a further member fails.
        if (table.entries.empty() && !is_date_time && key == kDateTimeKey) {
          std::string text;
          if (!r.read_string(text)) return false;
          auto dt = parse_date_time(text);
          if (!dt) return r.fail_here("invalid datetime");
          out = toml(*dt);
          is_date_time = true;
          return true;
        }
        if (is_date_time) return r.fail_here("expected end of date-time object");
        if (table.index.contains(key)) return r.fail_here(fmt::format("duplicate key: `{}`", key));
        std::optional<Value> item;
        if (!read_json_value(r, item, false)) return false;
        // The index must take the position before the entry is pushed, and `key` before it is
        // moved from.
        table.index.emplace(key, table.entries.size());
        table.entries.push_back(Entry{std::move(key), Span{}, std::move(*item)});
        return true;
      });
      if (!members_read) return false;
      if (!is_date_time) out = toml(std::move(table));
      return true;
    }
    default:
      break;
  }
  zem_json::Number n;
  if (!r.read_number(n, kAnyToml)) return false;
  switch (n.kind) {
    case zem_json::Number::Kind::U64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return r.fail_here("u64 value was too large");
      out = toml(Integer{false, n.u});
      return true;
    case zem_json::Number::Kind::I64:
      // Adding 1 before negating avoids overflow at the lowest value: -5 gives 4 + 1 = 5, and
      // -2^63 gives (2^63 - 1) + 1 = 2^63, which a signed 64-bit integer could not hold.
      out = toml(Integer{true, static_cast<std::uint64_t>(-(n.i + 1)) + 1u});
      return true;
    case zem_json::Number::Kind::F64:
      out = toml(n.f);
      return true;
  }
  return false;
}

}  // namespace

Read<zem_json::Value> to_json(const Value& v, JsonForm form) {
  switch (v.kind()) {
    case Kind::String:
      return zem_json::Value(*v.string());
    case Kind::Integer: {
      const Integer& i = *v.integer();
      // Signed is tried first, so the unsigned form is left for 2^63 up to 2^64 - 1.
      if (i.fits_i64()) return zem_json::Value(i.as_i64());
      if (i.fits_u64()) return zem_json::Value(i.as_u64());
      return std::unexpected(TomlError("JSON number out of range", v.span()));
    }
    case Kind::Float: {
      double d = *v.floating();
      if (std::isfinite(d)) return zem_json::Value(d);
      if (form.non_finite_as_null) return zem_json::Value();
      return std::unexpected(TomlError("JSON number is not finite", v.span()));
    }
    case Kind::Boolean:
      return zem_json::Value(*v.boolean());
    case Kind::DateTime: {
      if (!form.tagged_date_times) return zem_json::Value(v.date_time()->to_string());
      zem_json::Object o;
      o.emplace(std::string(kDateTimeKey), zem_json::Value(v.date_time()->to_string()));
      return zem_json::Value(std::move(o));
    }
    case Kind::Array: {
      zem_json::Array out;
      for (const Value& item : *v.array()) {
        auto r = to_json(item, form);
        if (!r) return std::unexpected(placed(std::move(r.error()), item.span()));
        out.push_back(std::move(*r));
      }
      return zem_json::Value(std::move(out));
    }
    case Kind::Table: {
      zem_json::Object out;
      for (const Entry& e : v.table()->entries) {
        auto r = to_json(e.value, form);
        if (!r) {
          TomlError err = placed(std::move(r.error()), e.value.span());
          // Keys go in front as the error unwinds: a fault at a.b collects b first, then a, giving
          // [a, b]. Array positions add nothing to the path.
          err.keys.insert(err.keys.begin(), e.key);
          return std::unexpected(std::move(err));
        }
        out.emplace(e.key, std::move(*r));
      }
      return zem_json::Value(std::move(out));
    }
  }
  return zem_json::Value();
}

bool read_json_form(zem_json::Reader& r, std::optional<Value>& out) { return read_json_value(r, out, true); }

void write_json_form(zem_json::TextWriter& w, const Value& v) {
  switch (v.kind()) {
    case Kind::String:
      w.string(*v.string());
      return;
    case Kind::Integer: {
      const Integer& i = *v.integer();
      if (i.fits_i64())
        w.i64(i.as_i64());
      else
        w.u64(i.as_u64());
      return;
    }
    case Kind::Float:
      if (std::isfinite(*v.floating()))
        w.f64(*v.floating());
      else
        w.null();
      return;
    case Kind::Boolean:
      w.boolean(*v.boolean());
      return;
    case Kind::DateTime:
      w.begin_object();
      w.key(kDateTimeKey);
      w.string(v.date_time()->to_string());
      w.end_object();
      return;
    case Kind::Array:
      w.begin_array();
      for (const auto& item : *v.array()) write_json_form(w, item);
      w.end_array();
      return;
    case Kind::Table:
      w.begin_object();
      // Walking the index writes keys in ascending byte order, whereas to_json visits the entries
      // in document order.
      for (const auto& [key, at] : v.table()->index) {
        w.key(key);
        write_json_form(w, v.table()->entries[at].value);
      }
      w.end_object();
      return;
  }
}

}  // namespace zem_toml
