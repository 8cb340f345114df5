// The wire protocol: exact bytes of the client messages, rotation and
// centi-vector packing, the key cut, and the decoder with its error texts
// and the messages it keeps before a fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zem_realtime/protocol.hpp"
#include "zem_realtime/testing/wire.hpp"

namespace zem_realtime {
namespace {

using ::testing::ElementsAreArray;

// Takes ints so that characters and hex values can be mixed in one list; each is cut down to its
// low 8 bits.
ByteBuffer bytes(std::initializer_list<int> list) {
  ByteBuffer out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Starts from an empty buffer, so the result holds the bytes of this one message.
ByteBuffer written(const ClientMessage& m) {
  ByteBuffer out;
  write_client_message(m, out);
  return out;
}

TEST(WireProtocol, ClientMessagesHaveTheirExactBytes) {
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  // Only the parts that are set get written, and the flags byte says which. Position and rotation
  // together give 0x03 in the table below, and velocity alone gives 0x08.
  TransformFields spawn_fields;
  spawn_fields.position = glm::vec3(1, 2, 3);
  spawn_fields.rotation = identity;
  TransformFields velocity_only;
  velocity_only.velocity = glm::vec3(1.5f, -0.25f, 0.0f);

  struct Case {
    const char* name;
    ClientMessage message;
    ByteBuffer expected;
  };
  // Numbers are little-endian. SpawnObject is the type, the request id 01 00, the flag 0x04, the
  // key length 0x0A and its ten characters, the transform flags, three floats and the packed
  // rotation 0xE0080200. Velocities are hundredths in 16 bits: 1.5 becomes 150, or 96 00, and
  // -0.25 becomes -25, or E7 FF.
  const Case cases[] = {
      {"SpawnObject", SpawnObject{1, kSpawnShared, "scene:Door", spawn_fields},
       bytes({0x01, 0x01, 0x00, 0x04, 0x0A, 's',  'c',  'e',  'n',  'e',  ':',  'D',  'o',  'o',  'r',  0x03,
              0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x02, 0x08, 0xE0})},
      {"UpdateTransform velocity", UpdateTransform{7, velocity_only},
       bytes({0x03, 0x07, 0x00, 0x00, 0x00, 0x08, 0x96, 0x00, 0xE7, 0xFF, 0x00, 0x00})},
      {"PlayerPosition", PlayerPosition{glm::vec3(1, 2, 3), 0.0f},
       bytes({0x06, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_THAT(written(c.message), ElementsAreArray(c.expected)) << c.name;
  // 1 type + 2 id + 1 flag + 1 length + 10 key + 1 transform flags + 12 position + 4 rotation =
  // 32.
  EXPECT_EQ(written(cases[0].message).size(), 32u);
}

// Packing leaves out the component of largest magnitude and puts its index, x = 0 to w = 3, in the
// top two bits. The other three take 10 bits each, with 512 standing for zero. The one left out
// can be worked out again from the unit length.
TEST(WireProtocol, RotationPacking) {
  // Identity: index 3, three values of 512.
  EXPECT_EQ(pack_quaternion(glm::quat(1, 0, 0, 0)), (3u << 30) | (512u << 20) | (512u << 10) | 512u);
  // The negated quaternion is the same rotation and packs the same.
  EXPECT_EQ(pack_quaternion(glm::quat(-1, 0, 0, 0)), pack_quaternion(glm::quat(1, 0, 0, 0)));
  // Equal largest magnitudes in x and w: x is left out.
  EXPECT_EQ(pack_quaternion(glm::quat(0.5f, 0.5f, 0.1f, 0.1f)) >> 30, 0u);  // glm::quat(w, x, y, z)
  // A quaternion that is not unit length is normalised first.
  EXPECT_EQ(pack_quaternion(glm::quat(2, 0, 0, 0)), pack_quaternion(glm::quat(1, 0, 0, 0)));

  // Besides the identity, the samples have different largest components, some of them negative,
  // which makes the packing flip all signs.
  const glm::quat samples[] = {glm::quat(1, 0, 0, 0), glm::normalize(glm::quat(0.3f, -0.5f, 0.7f, 0.1f)),
                               glm::angleAxis(2.0f, glm::normalize(glm::vec3(1, 2, -3))),
                               glm::normalize(glm::quat(-0.2f, 0.1f, -0.9f, 0.3f))};
  for (const auto& q : samples) {
    const glm::quat back = unpack_quaternion(pack_quaternion(q));
    // A dot product near 1 or -1 means the same rotation. fabs is needed because q may come back
    // as -q.
    EXPECT_GT(std::fabs(glm::dot(back, q)), 0.999f) << q.x << " " << q.y << " " << q.z << " " << q.w;
    EXPECT_NEAR(glm::length(back), 1.0f, 1e-5f);
  }
  const glm::quat id = unpack_quaternion(pack_quaternion(glm::quat(1, 0, 0, 0)));
  EXPECT_NEAR(id.w, 1.0f, 0.001f);
  EXPECT_NEAR(id.x, 0.0f, 0.001f);
}

TEST(WireProtocol, CentiVectorsRoundHalfAwayAndClamp) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Values are multiplied by 100 and rounded. 0.125 is exact in binary, so 12.5 is a true tie and
  // goes to 13, away from zero. 400 would give 40000, beyond 16 bits, and is clamped. The negative
  // limit is -32767, so the range is symmetric, and NaN becomes 0.
  const Case cases[] = {{400.0f, 32767}, {-400.0f, -32767}, {0.125f, 13},      {-0.125f, -13},
                        {1.5f, 150},     {NAN, 0},          {INFINITY, 32767}, {-INFINITY, -32767}};
  for (const auto& c : cases) EXPECT_EQ(centi(c.in), c.out) << c.in;

  // Read back: 32767 is 327.67.
  TransformFields t;
  t.velocity = glm::vec3(400.0f, -400.0f, 0.125f);
  ByteBuffer buf;
  write_transform_fields(t, buf);
  // The cursor holds the data, its size and a read position starting at 0.
  Cursor c{buf.data(), buf.size(), 0};
  auto back = read_transform_fields(c);
  ASSERT_TRUE(back);
  EXPECT_FLOAT_EQ(back->velocity->x, 327.67f);
  EXPECT_FLOAT_EQ(back->velocity->y, -327.67f);
  EXPECT_FLOAT_EQ(back->velocity->z, 0.13f);
}

TEST(WireProtocol, LongKeysAreCutOnACharacterBoundary) {
  // The length is a single byte, so 255 is the longest key that fits. It sits at index 4, after
  // the type, the two-byte id and the flags.
  const std::string ascii(300, 'k');
  auto a = written(SpawnObject{1, 0, ascii, {}});
  EXPECT_EQ(a[4], 255);
  EXPECT_EQ(std::string(a.begin() + 5, a.begin() + 5 + 255), ascii.substr(0, 255));

  // Bytes 255 and 256 (1-based) form one two-byte character.
  std::string wide(254, 'k');
  // The character takes up bytes 255 and 256. A plain cut at 255 would keep half of it and leave
  // bad UTF-8, so the cut moves back to 254.
  wide += "\xC3\xA9";
  wide += std::string(300 - wide.size(), 'k');
  auto b = written(SpawnObject{1, 0, wide, {}});
  EXPECT_EQ(b[4], 254);
  EXPECT_EQ(b[5 + 254], 0x00);  // flags byte of the empty transform follows
}

// One row per batch: the messages it must yield and the fault, if any.
TEST(WireProtocol, DecoderTable) {
  TransformFields all;
  all.position = glm::vec3(1, 2, 3);
  all.rotation = glm::quat(1, 0, 0, 0);
  all.scale = glm::vec3(2, 2, 2);
  all.velocity = glm::vec3(0.5f, 0, 0);
  all.extra_vector = glm::vec3(0, 0, -1);
  // The type byte and id of an ObjectTransform; the encoder then adds the transform, so this row
  // also checks that the two sides agree.
  ByteBuffer five = bytes({0x84, 1, 0, 0, 0});
  write_transform_fields(all, five);

  struct Case {
    const char* name;
    ByteBuffer batch;
    std::size_t messages;
    std::string error;  // empty: success
  };
  // A fault does not undo what came before it: the third row yields its two good messages and then
  // the error. The message that is cut short or malformed is not counted. A flags byte of 0 is
  // valid and means a transform with no parts, so the Ready after it is still read.
  const Case cases[] = {
      {"empty batch", {}, 0, ""},
      {"Ready alone", bytes({0x8f}), 1, ""},
      {"removed, accepted, then 0x92", bytes({0x83, 5, 0, 0, 0, 0x8b, 1, 0, 9, 0, 0, 0, 0x92}), 2,
       "unknown message type 0x92"},
      {"client type byte", bytes({0x8f, 0x01}), 1, "unknown message type 0x1"},
      {"type zero", bytes({0x00}), 0, "unknown message type 0x0"},
      {"ObjectTransform cut inside its id", bytes({0x8f, 0x84, 1, 0}), 1, "message ends early"},
      {"Welcome version 2", bytes({0x81, 2, 0}), 0, "scope speaks protocol 2"},
      {"transform flags 0x20", bytes({0x84, 1, 0, 0, 0, 0x20}), 0, "unknown transform fields"},
      {"transform flags 0", bytes({0x84, 1, 0, 0, 0, 0x00, 0x8f}), 2, ""},
      {"all five parts", five, 1, ""},
      {"all five parts, one byte short", ByteBuffer(five.begin(), five.end() - 1), 0, "message ends early"},
      {"value tag 7", bytes({0x85, 1, 0, 0, 0, 1, 'k', 7}), 0, "unknown value type 7"},
      {"value tag 2", bytes({0x85, 1, 0, 0, 0, 1, 'k', 2, 9, 0, 0, 0}), 1, ""},
      {"bad utf-8 in a short string", bytes({0x86, 1, 0, 0, 0, 2, 0xC3, 0x28}), 0, "bad utf-8"},
      {"bad utf-8 in a long string", bytes({0x8a, 1, 0, 1, 0, 0xFF}), 0, "bad utf-8"},
      {"byte strings are not checked", bytes({0x87, 1, 0, 0, 0, 0, 2, 0, 0xFF, 0xFE}), 1, ""},
      {"short string longer than the batch", bytes({0x86, 1, 0, 0, 0, 9, 'a'}), 0, "message ends early"},
      {"Counters", bytes({0x91, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}), 1, ""},
      {"OwnerChanged then IdOnly", bytes({0x8d, 1, 0, 0, 0, 2, 0, 0, 0, 0x89, 7, 0, 0, 0}), 2, ""},
      {"ObjectAnimation", bytes({0x8e, 1, 0, 0, 0, 2, 0, 0xFF, 0xFF, 16}), 1, ""},
      {"IdProfile without profile", bytes({0x90, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<ServerMessage> out;
    auto r = decode_server_message(c.batch, out);
    // Checked for failing batches too, since the output keeps the messages decoded before the
    // fault.
    EXPECT_EQ(out.size(), c.messages) << c.name;
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
    else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(WireProtocol, DecodedFieldsAreThoseWritten) {
  std::vector<ServerMessage> out;
  // Five parts after the flags take 40 bytes.
  TransformFields all;
  all.position = glm::vec3(1, 2, 3);
  all.rotation = glm::quat(1, 0, 0, 0);
  all.scale = glm::vec3(2, 2, 2);
  all.velocity = glm::vec3(0.5f, 0, 0);
  all.extra_vector = glm::vec3(0, 0, -1);
  ByteBuffer f;
  write_transform_fields(all, f);
  // Position and scale take 12 bytes each, the rotation 4, and velocity and the extra vector 6
  // each as 16-bit hundredths. That makes 40, plus the flags byte.
  EXPECT_EQ(f.size(), 41u);

  // Holds a two-byte character, to show that the decoder hands the key back unchanged.
  const std::string key = "player:H\xC3\xA9ro";
  ProfileRecord profile{"a", 2.5, "b", "c", 7, "d"};
  // Six messages of different types in one batch. Each must be read to its exact end, or the next
  // one would start at the wrong byte.
  auto batch = testing::server_batch(
      {Welcome{1, "world/w/sector/main", 4, 1, 2, 3, 4, profile, 9}, ObjectSpawned{10, 4, 0x04, key, all},
       PlayerPresence{0, 7, "x"}, ServerError{3, "slow down"},
       KeyValueRecord{1, 2, 3, "k", WireValue{std::string("v")}, 4, 5}, ObjectAnimation{1, {2, 1.0f, 1.0f}}});
  ASSERT_TRUE(decode_server_message(batch, out));
  ASSERT_EQ(out.size(), 6u);
  const auto& w = std::get<Welcome>(out[0]);
  EXPECT_EQ(w.scope, "world/w/sector/main");
  EXPECT_EQ(w.player_id, 4u);
  EXPECT_EQ(w.profile, profile);
  EXPECT_EQ(w.e, 9u);
  const auto& s = std::get<ObjectSpawned>(out[1]);
  EXPECT_EQ(s.key, key);  // byte for byte, prefix included
  EXPECT_EQ(s.owner, 4u);
  EXPECT_EQ(*s.fields.position, glm::vec3(1, 2, 3));
  EXPECT_EQ(*s.fields.scale, glm::vec3(2, 2, 2));
  EXPECT_FLOAT_EQ(s.fields.velocity->x, 0.5f);
  EXPECT_FLOAT_EQ(s.fields.extra_vector->z, -1.0f);
  // Kinds 0 and 3 both read as "reconnected"; 1 and 2 have words of their own.
  EXPECT_EQ(presence_word(std::get<PlayerPresence>(out[2]).kind), "reconnected");
  EXPECT_EQ(presence_word(3), "reconnected");
  EXPECT_EQ(presence_word(1), "joined");
  EXPECT_EQ(presence_word(2), "left");
  EXPECT_EQ(std::get<ServerError>(out[3]).message, "slow down");
  EXPECT_EQ(std::get<std::string>(std::get<KeyValueRecord>(out[4]).value), "v");
  EXPECT_FLOAT_EQ(std::get<ObjectAnimation>(out[5]).state.phase, 1.0f);
}

TEST(WireProtocol, DisplayTextDropsControlsAndCuts) {
  // The newline, the escape byte and 0x7F go, but the printable "[31m" after the escape stays as
  // plain text and can no longer colour a terminal.
  EXPECT_EQ(display_text("line\none\x1b[31m\x7f"), "lineone[31m");
  EXPECT_EQ(display_text(std::string(300, 'a')).size(), 200u);
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD, rather than
  // dropped.
  EXPECT_EQ(display_text("\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zem_realtime
