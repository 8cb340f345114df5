#include "zem_sky/module.hpp"

#include "zem_sky/sky.hpp"

namespace zem_sky {

zem_core::Module sky_module() { return {"sky", kSkyRequires, install_sky}; }

}  // namespace zem_sky
