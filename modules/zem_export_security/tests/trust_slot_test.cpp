/*
 * Plants 128-byte trust slots in made-up program bytes, fills them with fill_trust_slots and reads
 * them back with read_slot_bytes, then checks the lookup of build ids in raw bytes. A slot starts
 * with a 16-byte marker, followed by the mode at byte 16; the content key takes bytes 49 to 80 and
 * the rest stays zero. A slot counts as unfilled while everything after its marker is zero.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_export_security/trust_slot.hpp"

using namespace zem_export_security;
namespace fs = std::filesystem;

namespace {

// Works on its own copy of the program and needs at + 128 to lie within it. The 16 copied bytes
// leave out the literal's closing NUL.
std::vector<unsigned char> with_slot_at(std::vector<unsigned char> program, std::size_t at) {
  const char marker[] = "ZEM-TRUST-SLOT:1";
  std::memcpy(program.data() + at, marker, 16);
  std::fill(program.begin() + static_cast<long>(at + 16), program.begin() + static_cast<long>(at + 128), 0);
  return program;
}

}  // namespace

TEST(TrustSlot, FillsEveryUnfilledSlot) {
  std::vector<unsigned char> program(1000, 0xAA);
  program = with_slot_at(program, 100);
  program = with_slot_at(program, 700);
  // A marker followed by other bytes is no slot and stays as it is.
  program = with_slot_at(program, 400);
  // Byte 50 of the slot at 400, so the marker is intact but the rest is no longer all zero.
  program[450] = 1;
  const auto before = program;

  PublicKey pk;
  pk.fill(0x11);
  ContentKey ck;
  ck.fill(0x22);
  auto n = fill_trust_slots(program, ProtectionMode::Encrypted, pk, ck);
  ASSERT_TRUE(n) << n.error().to_string();
  // The slots at 100 and 700 count; the one at 400 does not.
  EXPECT_EQ(*n, 2u);
  for (std::size_t at : {100u, 700u}) {
    auto slot = read_slot_bytes(std::span<const unsigned char, 128>(program.data() + at, 128));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->mode, ProtectionMode::Encrypted);
    EXPECT_EQ(slot->publisher, pk);
    EXPECT_EQ(slot->content_key, ck);
    EXPECT_TRUE(std::all_of(program.begin() + static_cast<long>(at + 81), program.begin() + static_cast<long>(at + 128),
                            [](unsigned char c) { return c == 0; }));
  }
  EXPECT_TRUE(std::equal(program.begin() + 400, program.begin() + 528, before.begin() + 400));
  // A filled slot is no longer a slot to fill.
  EXPECT_FALSE(fill_trust_slots(program, ProtectionMode::Signed, pk, std::nullopt));
}

TEST(TrustSlot, ProgramWithoutSlotIsAnExportError) {
  std::vector<unsigned char> program(300, 0);
  auto r = fill_trust_slots(program, ProtectionMode::Signed, PublicKey{}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the player program has no trust slot to fill");
  // A slot cut off by the end of the file does not count either.
  std::vector<unsigned char> cut(120, 0);
  std::memcpy(cut.data(), "ZEM-TRUST-SLOT:1", 16);
  EXPECT_FALSE(fill_trust_slots(cut, ProtectionMode::Signed, PublicKey{}, std::nullopt));
}

TEST(TrustSlot, ReadingTheSlot) {
  std::array<unsigned char, 128> slot{};
  std::memcpy(slot.data(), "ZEM-TRUST-SLOT:1", 16);
  EXPECT_FALSE(read_slot_bytes(slot)) << "unfilled: a standard player";
  slot[16] = 3;
  EXPECT_FALSE(read_slot_bytes(slot)) << "mode 3: a standard player";
  slot[16] = 1;
  // Puts bytes where the content key would be, to show that the mode and not the contents decides
  // whether a key is returned.
  std::fill(slot.begin() + 49, slot.begin() + 81, 0x33);
  auto signed_slot = read_slot_bytes(slot);
  ASSERT_TRUE(signed_slot);
  EXPECT_EQ(signed_slot->mode, ProtectionMode::Signed);
  EXPECT_FALSE(signed_slot->content_key) << "mode Signed never yields a content key";
  slot[0] = 'X';
  EXPECT_FALSE(read_slot_bytes(slot));
}

TEST(BuildId, MarkerLookup) {
  EXPECT_EQ(build_id().size(), 16u);
  auto as_bytes = [](std::string_view s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  EXPECT_EQ(find_build_id(as_bytes("xxzem-build-id:0123456789abcdefyy")), "0123456789abcdef");
  // A marker without 16 digits is passed over for the next one.
  EXPECT_EQ(find_build_id(as_bytes(std::string_view("zem-build-id:12\0zem-build-id:fedcba9876543210", 45))),
            "fedcba9876543210");
  // Fifteen digits at the end of the input, one too few.
  EXPECT_FALSE(find_build_id(as_bytes("zem-build-id:0123456789abcde")));
  EXPECT_FALSE(find_build_id(as_bytes("")));
  const std::string mine = "zem-build-id:" + std::string(build_id());
  EXPECT_TRUE(has_build_id(as_bytes("..." + mine + "..."), build_id()));
  // If this build's own id happens to be sixteen zeros, another id is asked for, so the expected
  // answer stays false.
  EXPECT_FALSE(
      has_build_id(as_bytes("zem-build-id:0000000000000000"), build_id() == "0000000000000000" ? "1" : build_id()));
}
