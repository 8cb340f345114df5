/*
 * Builds an error's text: contexts from last to first, then the message.
 */
#include "zem_base/error.hpp"

namespace zem {

std::string Error::to_string() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += message_;
  return out;
}

}  // namespace zem
