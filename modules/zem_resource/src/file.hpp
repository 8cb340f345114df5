// Whole-file reads for project files.
#pragma once

#include <filesystem>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_resource::file {

// Reads a whole file, refusing pipes, sockets and devices, whose reads may
// never end. The error is the system's, without context.
zem::Result<std::vector<unsigned char>> read_regular(const std::filesystem::path& path);

}  // namespace zem_resource::file
