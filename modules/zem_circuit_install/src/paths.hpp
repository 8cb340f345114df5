// Path checks shared by the install and the Hook sources.
#pragma once

#include <filesystem>
#include <system_error>

namespace zem_circuit_install {

// Something (a file, a folder or a link, even a dangling one) stands at p.
inline bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace zem_circuit_install
