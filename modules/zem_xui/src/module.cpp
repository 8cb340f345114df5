/*
 * Describes the xui module by name, requirements and install function.
 */
#include "zem_xui/module.hpp"

#include "zem_xui/runtime.hpp"

namespace zem_xui {

zem_core::Module xui_module() { return {"xui", kXuiRequires, install_interfaces}; }

}  // namespace zem_xui
