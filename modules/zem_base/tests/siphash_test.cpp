#include "zem_base/siphash.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace zem {
namespace {

TEST(SipHash13, ReferenceVectors) {
  // Key 00 01 .. 0f over the messages 00, 00 01, 00 01 02, ...
  const std::uint64_t expected[] = {0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL,
                                    0x8bf80ab8e7ddf7fbULL};
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::vector<std::byte> msg;
  for (std::uint64_t want : expected) {
    EXPECT_EQ(siphash13(msg, k0, k1), want) << msg.size() << " bytes";
    msg.push_back(static_cast<std::byte>(msg.size()));
  }
  EXPECT_EQ(siphash13({}, 0, 0), 0xd1fba762150c532cULL);
  // Fed piecewise, the hash is the same as in one go.
  std::vector<std::byte> long_msg(37);
  for (std::size_t i = 0; i < long_msg.size(); ++i) long_msg[i] = static_cast<std::byte>(i * 7);
  SipHasher13 h(k0, k1);
  h.write(std::span(long_msg).first(3));
  h.write(std::span(long_msg).subspan(3, 11));
  h.write(std::span(long_msg).subspan(14));
  EXPECT_EQ(h.finish(), siphash13(long_msg, k0, k1));
}

}  // namespace
}  // namespace zem
