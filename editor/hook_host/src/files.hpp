// Small file steps of the Hook host that the shared helpers do not cover:
// writing a named file in place with given permission bits.
#pragma once

#include <filesystem>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_editor::hook_host::detail {

// Creates or truncates the file (mode before the umask) and writes the text.
// Errors read "writing {path}: {system message}".
zem::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text, unsigned mode);

}  // namespace zem_editor::hook_host::detail
