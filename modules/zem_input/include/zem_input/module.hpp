// The engine modules "localization" (the locale the game runs in) and
// "input" (the Input resource and its end-of-frame system).
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_input {

// Inserts Localization {locale, "en-US", no texts}, replacing any.
void install_localization(std::string_view locale, zem_core::App& app);

// Inserts a default Input (replacing any) and registers "input_end_frame"
// in stage Last, running also while paused.
void install_input(zem_core::App& app);

// Requires nothing; installs with the given locale.
zem_core::Module localization_module(std::string_view locale);
// Requires nothing.
zem_core::Module input_module();

}  // namespace zem_input
