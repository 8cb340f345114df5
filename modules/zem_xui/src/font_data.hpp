#pragma once

#include <span>

namespace zem_xui {

// DejaVu Sans, the proportional font of game interfaces.
std::span<const unsigned char> embedded_font();

}  // namespace zem_xui
