// Files built into the library.
#pragma once

#include <span>

namespace zem_gui::embedded {

// FontCache::key() hashes the bytes of each span declared here, so replacing any of these fonts
// makes an existing cache file stale.
std::span<const unsigned char> inter_regular();
std::span<const unsigned char> inter_medium();
std::span<const unsigned char> inter_semibold();
std::span<const unsigned char> jetbrains_mono();
std::span<const unsigned char> dejavu_sans();
std::span<const unsigned char> dejavu_sans_mono();
std::span<const unsigned char> symbola();

}  // namespace zem_gui::embedded
