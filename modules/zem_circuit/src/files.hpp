// File steps shared by the lock and the settings files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_base/fs.hpp"

namespace zem_circuit::detail {

// The file's text; none when it does not exist. Any other failure (and
// text that is not UTF-8) is an error with the system's words. A file that
// is rewritten is read with Links::Refuse: a project's link read through
// would have the next write copy what lies outside into the project.
zem::Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                             zem::fs::Links links = zem::fs::Links::Follow);

// Creates the folder and its missing parents with `mode`.
zem::Result<void> create_folders(const std::filesystem::path& folder, unsigned mode);

// A TOML key, bare when it can be.
std::string toml_key(std::string_view key);
// A TOML string: basic when no escape is needed, else literal when that
// can hold it, else an escaped basic string.
std::string toml_string(std::string_view text);

std::string os_error_text(int err);

}  // namespace zem_circuit::detail
