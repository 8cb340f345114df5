#include "zem_input/localization.hpp"

#include <utility>

#include "zem_core/app.hpp"

namespace zem_input {

void install_localization(std::string_view locale, zem_core::App& app) {
  Localization loc;
  loc.locale = std::string(locale);
  app.world.insert_resource(std::move(loc));
}

}  // namespace zem_input
