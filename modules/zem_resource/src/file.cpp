/*
 * Reads a whole file into memory after a stat call has ruled out pipes, sockets and devices;
 * directories pass that check and go on to zem::fs::read_bytes.
 */
#include "file.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "zem_base/fs.hpp"

namespace zem_resource::file {

zem::Result<std::vector<unsigned char>> read_regular(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zem::fail("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return zem::fail("not a regular file");
  auto bytes = zem::fs::read_bytes(path);
  if (!bytes) return zem::fail("{}", bytes.error().message());
  return bytes;
}

}  // namespace zem_resource::file
