// Whole-file reading and writing on open descriptors, shared by the path
// helpers and the open folders.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem_base/fs.hpp"

namespace zem::fs::detail {

// How a file that must not be a link is opened: a pipe standing there
// must not hold the open either.
inline constexpr int kNoLinkFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Why a path cannot be used, when one of its names holds a NUL: the system
// would take the name as ending there and act on another file.
std::optional<std::string> nul_refusal(std::string_view path);

// 0, or the errno of the failed write.
int write_all(int fd, std::span<const unsigned char> bytes);

// Reads what `fd` (just opened, -1 on failure with errno set) holds into
// `out` and closes it; `name` relative to `dir_fd` is the name it was
// opened by, to tell a link from another failure. Results as
// read_file_into's.
template <class Buffer>
int read_opened(int fd, int dir_fd, const std::string& name, Buffer& out, std::uint64_t limit, Links links);

}  // namespace zem::fs::detail
