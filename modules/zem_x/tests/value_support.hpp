// Helpers for value tests: classes and instances from x source.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "zem_x/parser.hpp"
#include "zem_x/value.hpp"

namespace zem_x::value::testing {

// Resolves every class declared in `source` (parents first in the source).
inline std::map<std::string, Rc<XClass>> classes_of(std::string_view source) {
  std::map<std::string, Rc<XClass>> out;
  auto program = parser::parse_program(source);
  EXPECT_TRUE(program.has_value()) << (program ? "" : xerror_display(program.error()));
  if (!program) return out;
  for (const auto& s : *program) {
    if (const auto* c = s.as<stmt::ClassDecl>()) {
      Rc<XClass> parent = c->decl->parent ? out.at(c->decl->parent->str()) : Rc<XClass>();
      out[c->decl->name.str()] = make_rc<XClass>(c->decl, parent);
    }
  }
  return out;
}

// An instance with default field values, root ancestor's fields first.
inline XValue new_instance(const Rc<XClass>& cls) {
  std::vector<const XClass*> chain;
  for (const XClass* c = cls.get(); c; c = c->parent.get()) chain.insert(chain.begin(), c);
  std::vector<XField> fields;
  for (const XClass* c : chain) {
    for (const auto& f : c->decl->fields) {
      bool seen = false;
      for (const auto& have : fields) seen = seen || have.name == f.name;
      if (!seen) fields.push_back(XField{f.type, f.name, default_value(f.type)});
    }
  }
  return XValue::instance(make_rc<XInstance>(cls, std::move(fields)));
}

inline XValue str(const char* s) { return XValue::string(std::string(s)); }
inline XValue integer(std::int64_t i) { return XValue::integer(i); }
inline XValue num(double d) { return XValue::number(d); }
inline XValue vec(double x, double y, double z) { return XValue::vector(x, y, z); }
inline XValue list(std::vector<XValue> v) { return value_list(std::move(v)); }

}  // namespace zem_x::value::testing
