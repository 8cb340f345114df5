/*
 * Describes the script module by its name, requirements and two hooks.
 */
#include "zem_script/module.hpp"

#include "zem_script/systems.hpp"

namespace zem_script {

zem_core::Module script_module() { return {"script", kScriptRequires, install_scripts, finalize_scripts}; }

}  // namespace zem_script
