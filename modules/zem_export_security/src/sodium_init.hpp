#pragma once

#include <sodium.h>

namespace zem_export_security::detail {

// Initialises libsodium once; false when its random source cannot be used.
inline bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace zem_export_security::detail
