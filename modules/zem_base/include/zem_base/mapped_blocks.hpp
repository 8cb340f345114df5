// Blocks of memory in mappings of their own, for large arrays that grow by
// appending: a block grows by moving its pages (mremap), so the pages already
// written are neither copied nor touched again, room not yet used holds no
// memory, and the memory goes back to the system when the block ends. The
// last few ended blocks are kept a while for the next ones asked for (a
// world made again and again, a scene loaded again), so their pages are not
// fresh ones each time; the system may take those pages back whenever it
// needs them. Safe to use from any thread.
#pragma once

#include <cstddef>

namespace zem {

// A block of at least `bytes` for values of `unit` bytes, or null: a kept
// one where one is large enough (the largest such), else a new mapping.
// `bytes` becomes the room the block holds, a whole number of units and at
// least what was asked; whole_pages(bytes) is the block's length.
void* map_block(std::size_t& bytes, std::size_t unit) noexcept;
// The block grown (or shrunk) from `old_bytes` to `bytes`, its contents
// kept, possibly moved; null, with the old block as it was, on failure.
void* remap_block(void* block, std::size_t old_bytes, std::size_t bytes) noexcept;
// Ends a block: kept for a later map_block while few are kept, else handed
// back to the system. `bytes`: its room, as map_block or remap_block left it.
void unmap_block(void* block, std::size_t bytes) noexcept;
// Hands every kept block back to the system.
void release_spare_blocks() noexcept;

// The kept blocks: how many, and their whole length.
struct SpareBlocks {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
SpareBlocks spare_blocks() noexcept;
// At most this many blocks of at most this many bytes in all are kept.
inline constexpr std::size_t kSpareBlockCount = 8;
inline constexpr std::size_t kSpareBlockBytes = std::size_t{32} << 20;

// `bytes` rounded up to whole pages, as the system maps them.
std::size_t whole_pages(std::size_t bytes) noexcept;

}  // namespace zem
