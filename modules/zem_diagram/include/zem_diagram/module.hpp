// The engine module "diagram": the diagram runtime during play.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_diagram {

// Inserts a fresh zem_diagram::exec::DiagramRuntime and registers
// "run_diagrams" (Update, play only).
void install_diagrams(zem_core::App& app);

inline constexpr std::string_view kDiagramRequires[] = {"gamesys", "gamedata"};
// Stops by emptying the runtime (reset_diagram_runtime).
zem_core::Module diagram_module();

}  // namespace zem_diagram
