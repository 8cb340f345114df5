// Files built into a library: ZEM_EMBED_FILE(name, "path") in one source file
// places the file's bytes in read-only data at build time (the path must be a
// string literal, usually a compile definition) and defines
// `std::span<const unsigned char> name()` in the current namespace. Add the
// file to the source's OBJECT_DEPENDS so that a changed file rebuilds it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zem {

// An embedded text file (a shader, say) as characters.
inline std::string_view embedded_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zem

#define ZEM_EMBED_FILE(name, path)                                                                                  \
  __asm__(                                                                                                          \
      ".section .rodata\n"                                                                                          \
      ".balign 16\n"                                                                                                \
      "zem_embed_" #name                                                                                            \
      "_begin:\n"                                                                                                   \
      ".incbin \"" path                                                                                             \
      "\"\n"                                                                                                        \
      "zem_embed_" #name                                                                                            \
      "_end:\n"                                                                                                     \
      ".previous\n");                                                                                               \
  extern "C" const unsigned char zem_embed_##name##_begin[] __asm__("zem_embed_" #name "_begin");                   \
  extern "C" const unsigned char zem_embed_##name##_end[] __asm__("zem_embed_" #name "_end");                       \
  std::span<const unsigned char> name() {                                                                           \
    return {zem_embed_##name##_begin, static_cast<std::size_t>(zem_embed_##name##_end - zem_embed_##name##_begin)}; \
  }
