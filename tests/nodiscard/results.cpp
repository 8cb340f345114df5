// One result of each module's kind. Built as is, every result is used and the
// file compiles; with ZEM_DROP_<KIND> defined one of them is dropped, which
// must stop the build (results are nodiscard, warnings are errors).
#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit_install/registry_client.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/document.hpp"
#include "zem_x/parser.hpp"
#include "zem_xui/doc.hpp"

namespace {

zem::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return zem::fail("not a digit");
  return c - '0';
}

}  // namespace

int use_every_result(zem_circuit_install::RegistryClient& client, const zem_circuit::Manifest& manifest) {
  int used = 0;
#ifdef ZEM_DROP_BASE
  parse_digit('1');
#else
  used += parse_digit('1').has_value();
#endif
#ifdef ZEM_DROP_JSON
  zem_json::read_text<int>("1");
#else
  used += zem_json::read_text<int>("1").has_value();
#endif
#ifdef ZEM_DROP_TOML
  zem_toml::parse("a = 1");
#else
  used += zem_toml::parse("a = 1").has_value();
#endif
#ifdef ZEM_DROP_X
  zem_x::parser::parse_program("var a = 1");
#else
  used += zem_x::parser::parse_program("var a = 1").has_value();
#endif
#ifdef ZEM_DROP_REGISTRY
  zem_circuit_install::fetch_circuit_releases(client, "a");
#else
  used += zem_circuit_install::fetch_circuit_releases(client, "a").has_value();
#endif
#ifdef ZEM_DROP_INTERFACE
  zem_xui::parse_interface("<interface/>");
#else
  used += zem_xui::parse_interface("<interface/>").has_value();
#endif
#ifdef ZEM_DROP_CHECK
  zem_circuit::check_circuit_compatibility(manifest, zem_circuit::engine_version(), "linux");
#else
  used += zem_circuit::check_circuit_compatibility(manifest, zem_circuit::engine_version(), "linux").has_value();
#endif
  return used;
}
