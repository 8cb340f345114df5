#include "zem_base/mapped_blocks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zem {
namespace {

// The leak checker looks for pointers into the heap only in the heap,
// stacks and globals: values kept in a mapping are shown to it as well, so
// what they point at is not reported as leaked.
void watch(const void* block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_register_root_region(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}
void unwatch(const void* block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

std::size_t page_bytes() noexcept {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Blocks that ended, for the next ones asked for. Their pages are marked
// free to take, so they cost the system nothing it needs; one it has not
// taken back is written again without a fault.
struct Spare {
  void* block = nullptr;
  std::size_t bytes = 0;  // whole pages
};
struct Spares {
  std::mutex mutex;
  std::array<Spare, kSpareBlockCount> kept{};
  std::size_t total = 0;
};
Spares& spares() noexcept {
  static Spares* s = new Spares;  // never destroyed: blocks may end during exit
  return *s;
}

// The largest kept block of at least `bytes`, taken out; null if none. A
// block is asked for when an array first outgrows the heap and it goes on
// growing from there: the most room whose pages were already written saves
// the most fresh pages, where the smallest that fits would soon be grown
// into fresh ones.
Spare take_spare(std::size_t bytes) noexcept {
  Spares& s = spares();
  std::lock_guard lock(s.mutex);
  Spare* best = nullptr;
  for (Spare& k : s.kept)
    if (k.block && k.bytes >= bytes && (!best || k.bytes > best->bytes)) best = &k;
  if (!best) return {};
  s.total -= best->bytes;
  return std::exchange(*best, Spare{});
}

bool keep_spare(void* block, std::size_t bytes) noexcept {
  Spares& s = spares();
  std::lock_guard lock(s.mutex);
  if (s.total + bytes > kSpareBlockBytes) return false;
  for (Spare& k : s.kept)
    if (!k.block) {
      k = Spare{block, bytes};
      s.total += bytes;
      return true;
    }
  return false;
}

}  // namespace

std::size_t whole_pages(std::size_t bytes) noexcept {
  const std::size_t page = page_bytes();
  return (bytes + page - 1) / page * page;
}

void* map_block(std::size_t& bytes, std::size_t unit) noexcept {
  if (unit == 0 || bytes > static_cast<std::size_t>(-1) - page_bytes() - unit) return nullptr;
  bytes = (bytes + unit - 1) / unit * unit;  // whole units, so the room below is never less
  Spare spare = take_spare(whole_pages(bytes));
  void* block = spare.block;
  std::size_t length = spare.bytes;
  if (!block) {
    length = whole_pages(bytes);
    block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
  }
  // Room for whole units only; pages past the last whole unit go back, so
  // the room later given for the block names the whole mapping.
  bytes = length / unit * unit;
  const std::size_t used = whole_pages(bytes);
  if (used < length) ::munmap(static_cast<char*>(block) + used, length - used);
  watch(block, bytes);
  return block;
}

void* remap_block(void* block, std::size_t old_bytes, std::size_t bytes) noexcept {
  void* moved = ::mremap(block, whole_pages(old_bytes), whole_pages(bytes), MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  unwatch(block, old_bytes);
  watch(moved, bytes);
  return moved;
}

void unmap_block(void* block, std::size_t bytes) noexcept {
  unwatch(block, bytes);
  const std::size_t length = whole_pages(bytes);
  if (::madvise(block, length, MADV_FREE) == 0 && keep_spare(block, length)) return;
  ::munmap(block, length);
}

void release_spare_blocks() noexcept {
  Spares& s = spares();
  std::lock_guard lock(s.mutex);
  for (Spare& k : s.kept) {
    if (k.block) ::munmap(k.block, k.bytes);
    k = Spare{};
  }
  s.total = 0;
}

SpareBlocks spare_blocks() noexcept {
  Spares& s = spares();
  std::lock_guard lock(s.mutex);
  SpareBlocks out;
  for (const Spare& k : s.kept) out.count += k.block != nullptr;
  out.bytes = s.total;
  return out;
}

}  // namespace zem
