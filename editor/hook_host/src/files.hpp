// Small steps of the Hook host that the shared helpers do not cover: its
// log, the UTF-8 check of a path, writing a named file in place with given
// permission bits.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"

namespace zem_editor::hook_host {

inline std::shared_ptr<spdlog::logger> logger() { return zem::log::target("zem_editor::hook_host"); }

// The path's bytes are valid UTF-8.
inline bool is_utf8(const std::filesystem::path& p) { return !zem::text::invalid_utf8_at(p.native()).has_value(); }

}  // namespace zem_editor::hook_host

namespace zem_editor::hook_host::detail {

// Creates or truncates the file (mode before the umask) and writes the text.
// Errors read "writing {path}: {system message}".
zem::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text, unsigned mode);

}  // namespace zem_editor::hook_host::detail
