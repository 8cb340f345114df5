#include "zem_base/siphash.hpp"

namespace zem {

namespace {

inline void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

inline void compress(std::uint64_t (&v)[4], std::uint64_t m) {
  v[3] ^= m;
  sip_round(v);  // one compression round
  v[0] ^= m;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

void SipHasher13::write(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  while (i < bytes.size() && tail_len_ != 0) {
    tail_ |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[i++])) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(v_, tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[i + k])) << (8 * k);
    compress(v_, m);
  }
  for (; i < bytes.size(); ++i) {
    tail_ |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[i])) << (8 * tail_len_);
    ++tail_len_;
  }
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  const std::uint64_t last = (length_ << 56) | tail_;
  compress(v, last);
  v[2] ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace zem
