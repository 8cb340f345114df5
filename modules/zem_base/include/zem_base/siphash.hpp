// SipHash-1-3 (64-bit): content keys of caster sets and shadow meshes, and
// the editor's rig pose signature.
// Fed incrementally, so a key can be built from fields without first
// concatenating them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zem {

class SipHasher13 {
public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::byte> bytes);
  void write_u8(std::uint8_t v) { write(std::as_bytes(std::span(&v, 1))); }
  void write_u32(std::uint32_t v) { write_le(v); }
  void write_u64(std::uint64_t v) { write_le(v); }
  void write_f32(float v) { write_u32(std::bit_cast<std::uint32_t>(v)); }
  void write_text(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }

  // The hash of everything written so far; the hasher is left unchanged.
  std::uint64_t finish() const;

private:
  template <typename T>
  void write_le(T v) {
    std::byte b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
    write(b);
  }

  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;      // bytes not yet forming a whole word, little-endian
  std::uint32_t tail_len_ = 0;  // 0..7
  std::uint64_t length_ = 0;
};

// One-shot SipHash-1-3 of a byte string under the key (k0, k1).
std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace zem
