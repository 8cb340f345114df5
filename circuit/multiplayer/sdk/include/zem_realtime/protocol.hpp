// The bytes of the realtime protocol "zem-realtime.v1": client messages the
// game writes, server messages it reads, and the records they share. Every
// WebSocket binary message is a batch of protocol messages back to back,
// each starting with its type byte; nothing marks where one ends, so the
// decoder knows the layout of every type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "zem_base/error.hpp"

namespace zem_realtime {

using ByteBuffer = std::vector<std::uint8_t>;

inline constexpr std::string_view kSubprotocol = "zem-realtime.v1";

// A transform of which each part is optional. On the wire a flags byte
// (bit n: part n present) and then the present parts in this order.
struct TransformFields {
  std::optional<glm::vec3> position;      // bit 0: three f32
  std::optional<glm::quat> rotation;      // bit 1: packed u32
  std::optional<glm::vec3> scale;         // bit 2: three f32
  std::optional<glm::vec3> velocity;      // bit 3: centi vector
  std::optional<glm::vec3> extra_vector;  // bit 4: centi vector
  std::uint8_t flags() const;
  friend bool operator==(const TransformFields&, const TransformFields&) = default;
};

struct WireBytes {
  std::string bytes;
  friend bool operator==(const WireBytes&, const WireBytes&) = default;
};
// Null, Bool, Int, Float, Text, Bytes; on the wire tags 0 (null), 1 and 2
// (false, true), 3 (f64), 4 (i32), 5 (long string), 6 (byte string).
using WireValue = std::variant<std::monostate, bool, std::int32_t, double, std::string, WireBytes>;

struct AnimationState {
  std::uint16_t index = 0;
  float phase = 0.0f;  // u16 / 65535
  float rate = 0.0f;   // u8 * 0.0625
  friend bool operator==(const AnimationState&, const AnimationState&) = default;
};

struct ProfileRecord {
  std::string first;
  double number = 0.0;
  std::string second;
  std::string third;
  std::uint32_t count = 0;
  std::string fourth;
  friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};

// Bits of the SpawnObject flags byte.
inline constexpr std::uint8_t kSpawnPersistent = 0x01;
inline constexpr std::uint8_t kSpawnTransferable = 0x02;
inline constexpr std::uint8_t kSpawnShared = 0x04;

// ---- Client messages (game to service) ----

struct SpawnObject {  // type 1
  std::uint16_t request_id = 0;
  std::uint8_t flags = 0;
  std::string key;  // cut to 255 bytes on a character boundary when written
  TransformFields fields;
  friend bool operator==(const SpawnObject&, const SpawnObject&) = default;
};
struct UpdateTransform {  // type 3
  std::uint32_t object_id = 0;
  TransformFields fields;
  friend bool operator==(const UpdateTransform&, const UpdateTransform&) = default;
};
struct PlayerPosition {  // type 6
  glm::vec3 position{0.0f};
  float extra = 0.0f;
  friend bool operator==(const PlayerPosition&, const PlayerPosition&) = default;
};
using ClientMessage = std::variant<SpawnObject, UpdateTransform, PlayerPosition>;

// ---- Server messages (service to game) ----

struct Welcome {  // 0x81
  std::uint8_t version = 1;
  std::string scope;
  std::uint32_t player_id = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint16_t c = 0;
  std::uint32_t d = 0;
  std::optional<ProfileRecord> profile;
  std::uint64_t e = 0;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct ObjectSpawned {  // 0x82
  std::uint32_t object_id = 0;
  std::uint32_t owner = 0;
  std::uint8_t flags = 0;
  std::string key;
  TransformFields fields;
  friend bool operator==(const ObjectSpawned&, const ObjectSpawned&) = default;
};
struct ObjectRemoved {  // 0x83
  std::uint32_t object_id = 0;
  friend bool operator==(const ObjectRemoved&, const ObjectRemoved&) = default;
};
struct ObjectTransform {  // 0x84
  std::uint32_t object_id = 0;
  TransformFields fields;
  friend bool operator==(const ObjectTransform&, const ObjectTransform&) = default;
};
struct KeyValue {  // 0x85
  std::uint32_t id = 0;
  std::string key;
  WireValue value;
  std::uint32_t tail = 0;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};
struct IdText {  // 0x86
  std::uint32_t id = 0;
  std::string text;
  friend bool operator==(const IdText&, const IdText&) = default;
};
struct KeyBytes {  // 0x87
  std::uint32_t id = 0;
  std::string key;
  std::string bytes;
  friend bool operator==(const KeyBytes&, const KeyBytes&) = default;
};
struct PlayerPresence {  // 0x88; kind 1 joined, 2 left, others reconnected
  std::uint8_t kind = 0;
  std::uint32_t player_id = 0;
  std::string text;
  friend bool operator==(const PlayerPresence&, const PlayerPresence&) = default;
};
struct IdOnly {  // 0x89
  std::uint32_t id = 0;
  friend bool operator==(const IdOnly&, const IdOnly&) = default;
};
struct ServerError {  // 0x8a
  std::uint16_t code = 0;
  std::string message;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
struct SpawnAccepted {  // 0x8b
  std::uint16_t request_id = 0;
  std::uint32_t object_id = 0;
  friend bool operator==(const SpawnAccepted&, const SpawnAccepted&) = default;
};
struct KeyValueRecord {  // 0x8c
  std::uint32_t id = 0;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::string key;
  WireValue value;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  friend bool operator==(const KeyValueRecord&, const KeyValueRecord&) = default;
};
struct OwnerChanged {  // 0x8d
  std::uint32_t object_id = 0;
  std::uint32_t owner = 0;
  friend bool operator==(const OwnerChanged&, const OwnerChanged&) = default;
};
struct ObjectAnimation {  // 0x8e
  std::uint32_t object_id = 0;
  AnimationState state;
  friend bool operator==(const ObjectAnimation&, const ObjectAnimation&) = default;
};
struct Ready {  // 0x8f
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct IdProfile {  // 0x90
  std::uint32_t id = 0;
  std::optional<ProfileRecord> profile;
  std::uint64_t tail = 0;
  friend bool operator==(const IdProfile&, const IdProfile&) = default;
};
struct Counters {  // 0x91
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint64_t c = 0;
  std::uint32_t d = 0;
  friend bool operator==(const Counters&, const Counters&) = default;
};

// In declared order.
using ServerMessage = std::variant<Welcome, Ready, ObjectSpawned, ObjectRemoved, ObjectTransform, ObjectAnimation,
                                   OwnerChanged, SpawnAccepted, KeyValue, IdText, KeyBytes, PlayerPresence, IdOnly,
                                   ServerError, KeyValueRecord, IdProfile, Counters>;

// "joined", "left" or "reconnected".
std::string_view presence_word(std::uint8_t kind);

// ---- Connection statuses and events ----

struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct Reconnecting {
  std::string reason;
  std::uint64_t delay_ms = 0;
  std::uint32_t attempt = 0;
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};
struct Closed {
  std::string reason;
  friend bool operator==(const Closed&, const Closed&) = default;
};
using ConnectionStatus = std::variant<Connecting, Connected, Reconnecting, Closed>;

// What a connection thread hands to the game.
using ConnectionEvent = std::variant<ServerMessage, ConnectionStatus>;

// ---- Reading ----

struct Cursor {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::size_t position = 0;
  std::size_t remaining() const { return length - position; }
};

// Each checks that enough bytes remain ("message ends early") before it
// moves the position.
zem::Result<std::string> read_short_string(Cursor& c);
zem::Result<std::string> read_long_string(Cursor& c);
zem::Result<std::string> read_wire_bytes(Cursor& c);
zem::Result<WireValue> read_wire_value(Cursor& c);
zem::Result<glm::vec3> read_centi_vec3(Cursor& c);
zem::Result<AnimationState> read_animation_state(Cursor& c);
zem::Result<TransformFields> read_transform_fields(Cursor& c);
zem::Result<std::optional<ProfileRecord>> read_profile_record(Cursor& c);

// Decodes every message of one received batch in order, appending each to
// `out` as it is completed; stops at the first fault and returns its text
// (messages before it stay in `out`).
zem::Result<void> decode_server_message(std::span<const std::uint8_t> batch, std::vector<ServerMessage>& out);

// ---- Writing ----

// Appends the flags byte and the present parts.
void write_transform_fields(const TransformFields& fields, ByteBuffer& out);
void write_client_message(const ClientMessage& message, ByteBuffer& out);

// Rotation packed in 32 bits: index of the largest component (left out) in
// bits 30-31, the other three as 10-bit values.
std::uint32_t pack_quaternion(const glm::quat& q);
glm::quat unpack_quaternion(std::uint32_t word);
// Each component times 100, rounded half away from zero, clamped to
// ±32767; NaN as 0.
std::int16_t centi(float value);
// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

// Server text fit for a console line: control characters dropped, at most
// `limit` bytes (cut on a character boundary).
std::string display_text(std::string_view text, std::size_t limit = 200);

}  // namespace zem_realtime
