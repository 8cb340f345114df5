/*
 * Inserts the locale resource, either at once or later through a module.
 */
#include "zem_input/localization.hpp"
#include "zem_input/module.hpp"

#include <utility>

#include "zem_core/app.hpp"

namespace zem_input {

void install_localization(std::string_view locale, zem_core::App& app) {
  Localization loc;
  loc.locale = std::string(locale);
  app.world.insert_resource(std::move(loc));
}

// The installer captures its own string, since it may run after the viewed text is gone.
zem_core::Module localization_module(std::string_view locale) {
  return {
      "localization", {}, [locale = std::string(locale)](zem_core::App& app) { install_localization(locale, app); }};
}

}  // namespace zem_input
