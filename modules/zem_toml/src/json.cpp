#include "zem_toml/json.hpp"

#include <cmath>
#include <string>

#include "zem_toml/read.hpp"

namespace zem_toml {
namespace {

TomlError placed(TomlError e, Span span) {
  if (!e.span) e.span = span;
  return e;
}

}  // namespace

Read<zem_json::Value> to_json(const Value& v, JsonForm form) {
  switch (v.kind()) {
    case Kind::String:
      return zem_json::Value(*v.string());
    case Kind::Integer: {
      const Integer& i = *v.integer();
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

}  // namespace zem_toml
