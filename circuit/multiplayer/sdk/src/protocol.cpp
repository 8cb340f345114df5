/*
 * Turns batches of bytes from the server into typed messages, and typed client messages into
 * bytes, with numbers in little-endian order. Decoding runs from decode_server_message through
 * read_message to small field readers that share one Cursor and advance its position, so fields
 * must be read in wire order. A failed read comes back as an error result and ends the batch.
 * Encoding appends to a caller's ByteBuffer. Transforms, centi-unit vectors and packed quaternions
 * go both ways, so the reader and writer of each must change together.
 */
#include "zem_realtime/protocol.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "zem_base/text.hpp"

namespace zem_realtime {

namespace {

// In a unit quaternion, a component that is not the largest in magnitude cannot exceed 1/sqrt(2).
// The packed range is therefore -kHalfSqrt2 to kHalfSqrt2, which is kSqrt2 wide, spread over 0 to
// 1023.
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kTenBits = 1023.0f;

std::unexpected<zem::Error> ends_early() { return zem::fail("message ends early"); }

// Builds the value byte by byte, so the host's own byte order does not matter: 34 12 reads as
// 0x1234. A short buffer fails before the position moves. T has to be unsigned, as signed values
// are cast by the callers.
template <typename T>
zem::Result<T> read_le(Cursor& c) {
  if (c.remaining() < sizeof(T)) return ends_early();
  T v = 0;
  // The byte is widened to T before the shift, because shifting a plain int by up to 56 bits for a
  // 64-bit value would be undefined.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(c.bytes[c.position + i]) << (8 * i));
  c.position += sizeof(T);
  return v;
}

zem::Result<float> read_f32(Cursor& c) {
  auto u = read_le<std::uint32_t>(c);
  if (!u) return zem::fail(u.error());
  return std::bit_cast<float>(*u);
}

zem::Result<double> read_f64(Cursor& c) {
  auto u = read_le<std::uint64_t>(c);
  if (!u) return zem::fail(u.error());
  return std::bit_cast<double>(*u);
}

// The position moves only after both the length and the UTF-8 check pass, which lets the string
// readers step back over just their length prefix on failure.
zem::Result<std::string> read_bytes(Cursor& c, std::size_t n, bool text) {
  if (c.remaining() < n) return ends_early();
  std::string s(reinterpret_cast<const char*>(c.bytes + c.position), n);
  if (text && zem::text::invalid_utf8_at(s)) return zem::fail("bad utf-8");
  c.position += n;
  return s;
}

zem::Result<glm::vec3> read_vec3(Cursor& c) {
  glm::vec3 v;
  for (int i = 0; i < 3; ++i) {
    auto f = read_f32(c);
    if (!f) return zem::fail(f.error());
    v[i] = *f;
  }
  return v;
}

void put_u8(ByteBuffer& out, std::uint8_t v) { out.push_back(v); }
template <typename T>
void put_le(ByteBuffer& out, T v) {
  using U = std::make_unsigned_t<T>;
  // Going through the unsigned type makes negative values come out as two's complement bytes: -150
  // becomes 0xFF6A and is written as 6A FF.
  const U u = static_cast<U>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
void put_f32(ByteBuffer& out, float v) { put_le(out, std::bit_cast<std::uint32_t>(v)); }
void put_vec3(ByteBuffer& out, const glm::vec3& v) {
  for (int i = 0; i < 3; ++i) put_f32(out, v[i]);
}
void put_centi(ByteBuffer& out, const glm::vec3& v) {
  for (int i = 0; i < 3; ++i) put_le(out, centi(v[i]));
}

// Reads the fields of one message after its type byte.
#define ZEM_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return zem::fail(var.error())

// ZEM_TRY expands to a declaration plus an if, so each case that uses it needs its own braces, and
// it cannot be the body of an unbraced if. The order of the reads is the wire layout, so moving
// one changes the format.
zem::Result<ServerMessage> read_message(std::uint8_t type, Cursor& c) {
  switch (type) {
    case 0x81: {
      ZEM_TRY(version, read_le<std::uint8_t>(c));
      // Checked before the other fields, since their layout is only known for version 1.
      if (*version != 1) return zem::fail("scope speaks protocol {}", *version);
      Welcome m;
      ZEM_TRY(scope, read_short_string(c));
      ZEM_TRY(player, read_le<std::uint32_t>(c));
      ZEM_TRY(a, read_le<std::uint32_t>(c));
      ZEM_TRY(b, read_le<std::uint32_t>(c));
      ZEM_TRY(cc, read_le<std::uint16_t>(c));
      ZEM_TRY(d, read_le<std::uint32_t>(c));
      ZEM_TRY(profile, read_profile_record(c));
      ZEM_TRY(e, read_le<std::uint64_t>(c));
      m.scope = std::move(*scope);
      m.player_id = *player;
      m.a = *a;
      m.b = *b;
      m.c = *cc;
      m.d = *d;
      m.profile = std::move(*profile);
      m.e = *e;
      return m;
    }
    case 0x82: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(owner, read_le<std::uint32_t>(c));
      ZEM_TRY(flags, read_le<std::uint8_t>(c));
      ZEM_TRY(key, read_short_string(c));
      ZEM_TRY(fields, read_transform_fields(c));
      return ObjectSpawned{*id, *owner, *flags, std::move(*key), *fields};
    }
    case 0x83: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      return ObjectRemoved{*id};
    }
    case 0x84: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(fields, read_transform_fields(c));
      return ObjectTransform{*id, *fields};
    }
    case 0x85: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(key, read_short_string(c));
      ZEM_TRY(value, read_wire_value(c));
      ZEM_TRY(tail, read_le<std::uint32_t>(c));
      return KeyValue{*id, std::move(*key), std::move(*value), *tail};
    }
    case 0x86: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(text, read_short_string(c));
      return IdText{*id, std::move(*text)};
    }
    case 0x87: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(key, read_short_string(c));
      ZEM_TRY(bytes, read_wire_bytes(c));
      return KeyBytes{*id, std::move(*key), std::move(*bytes)};
    }
    case 0x88: {
      ZEM_TRY(kind, read_le<std::uint8_t>(c));
      ZEM_TRY(player, read_le<std::uint32_t>(c));
      ZEM_TRY(text, read_short_string(c));
      return PlayerPresence{*kind, *player, std::move(*text)};
    }
    case 0x89: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      return IdOnly{*id};
    }
    case 0x8a: {
      ZEM_TRY(code, read_le<std::uint16_t>(c));
      ZEM_TRY(message, read_long_string(c));
      return ServerError{*code, std::move(*message)};
    }
    case 0x8b: {
      ZEM_TRY(request, read_le<std::uint16_t>(c));
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      return SpawnAccepted{*request, *id};
    }
    case 0x8c: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(a, read_le<std::uint16_t>(c));
      ZEM_TRY(b, read_le<std::uint16_t>(c));
      ZEM_TRY(key, read_short_string(c));
      ZEM_TRY(value, read_wire_value(c));
      ZEM_TRY(cc, read_le<std::uint32_t>(c));
      ZEM_TRY(d, read_le<std::uint64_t>(c));
      return KeyValueRecord{*id, *a, *b, std::move(*key), std::move(*value), *cc, *d};
    }
    case 0x8d: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(owner, read_le<std::uint32_t>(c));
      return OwnerChanged{*id, *owner};
    }
    case 0x8e: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(state, read_animation_state(c));
      return ObjectAnimation{*id, *state};
    }
    case 0x8f:
      return Ready{};
    case 0x90: {
      ZEM_TRY(id, read_le<std::uint32_t>(c));
      ZEM_TRY(profile, read_profile_record(c));
      ZEM_TRY(tail, read_le<std::uint64_t>(c));
      return IdProfile{*id, std::move(*profile), *tail};
    }
    case 0x91: {
      ZEM_TRY(a, read_le<std::uint16_t>(c));
      ZEM_TRY(b, read_le<std::uint16_t>(c));
      ZEM_TRY(cc, read_le<std::uint64_t>(c));
      ZEM_TRY(d, read_le<std::uint32_t>(c));
      return Counters{*a, *b, *cc, *d};
    }
    // decode_server_message already limits the type to 0x81 to 0x91, and each of those has a case.
    // This catches a range that is widened without a matching case.
    default:
      return zem::fail("unknown message type {:#x}", type);
  }
}

}  // namespace

// The bits must match the tests in read_transform_fields. Position plus scale, for example, gives
// 0x01 | 0x04 = 0x05.
std::uint8_t TransformFields::flags() const {
  return static_cast<std::uint8_t>((position ? 0x01 : 0) | (rotation ? 0x02 : 0) | (scale ? 0x04 : 0) |
                                   (velocity ? 0x08 : 0) | (extra_vector ? 0x10 : 0));
}

// Any kind other than 1 or 2, including 0, reads as "reconnected".
std::string_view presence_word(std::uint8_t kind) {
  if (kind == 1) return "joined";
  if (kind == 2) return "left";
  return "reconnected";
}

// One length byte, then up to 255 bytes of UTF-8. If the body fails, the cursor returns to the
// length byte; a length of zero gives an empty string.
zem::Result<std::string> read_short_string(Cursor& c) {
  ZEM_TRY(n, read_le<std::uint8_t>(c));
  auto s = read_bytes(c, *n, true);
  if (!s) c.position -= 1;
  return s;
}

zem::Result<std::string> read_long_string(Cursor& c) {
  ZEM_TRY(n, read_le<std::uint16_t>(c));
  auto s = read_bytes(c, *n, true);
  if (!s) c.position -= 2;
  return s;
}

// Same layout as read_long_string but without the UTF-8 check, so the std::string here may hold
// arbitrary bytes.
zem::Result<std::string> read_wire_bytes(Cursor& c) {
  ZEM_TRY(n, read_le<std::uint16_t>(c));
  auto s = read_bytes(c, *n, false);
  if (!s) c.position -= 2;
  return s;
}

// The tag selects the payload. Null and the two booleans are carried by the tag alone and take no
// further bytes.
zem::Result<WireValue> read_wire_value(Cursor& c) {
  ZEM_TRY(tag, read_le<std::uint8_t>(c));
  switch (*tag) {
    case 0:
      return WireValue{};
    case 1:
      return WireValue{false};
    case 2:
      return WireValue{true};
    case 3: {
      ZEM_TRY(f, read_f64(c));
      return WireValue{*f};
    }
    case 4: {
      ZEM_TRY(i, read_le<std::uint32_t>(c));
      // The same 32 bits are reread as signed, so 0xFFFFFFFF becomes -1.
      return WireValue{static_cast<std::int32_t>(*i)};
    }
    case 5: {
      ZEM_TRY(s, read_long_string(c));
      return WireValue{std::move(*s)};
    }
    case 6: {
      ZEM_TRY(s, read_wire_bytes(c));
      return WireValue{WireBytes{std::move(*s)}};
    }
    default:
      return zem::fail("unknown value type {}", *tag);
  }
}

zem::Result<glm::vec3> read_centi_vec3(Cursor& c) {
  // Testing for all six bytes up front is what allows the results below to be dereferenced
  // unchecked.
  if (c.remaining() < 6) return ends_early();
  glm::vec3 v;
  // The int16 cast restores the sign before scaling: 6A FF is 0xFF6A, then -150, then -1.5.
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(static_cast<std::int16_t>(*read_le<std::uint16_t>(c)) / 100.0);
  return v;
}

// Five bytes: index (2), phase (2) and rate (1). Phase maps 0..65535 onto 0..1, and rate counts
// sixteenths, so 16 means 1.0 and 255 means 15.9375.
zem::Result<AnimationState> read_animation_state(Cursor& c) {
  if (c.remaining() < 5) return ends_early();
  AnimationState s;
  s.index = *read_le<std::uint16_t>(c);
  s.phase = static_cast<float>(*read_le<std::uint16_t>(c)) / 65535.0f;
  s.rate = static_cast<float>(*read_le<std::uint8_t>(c)) * 0.0625f;
  return s;
}

zem::Result<TransformFields> read_transform_fields(Cursor& c) {
  ZEM_TRY(flags, read_le<std::uint8_t>(c));
  // An unknown bit would announce a field of unknown size, leaving no way to find where the next
  // message starts.
  if (*flags > 0x1F) return zem::fail("unknown transform fields");
  TransformFields t;
  if (*flags & 0x01) {
    ZEM_TRY(v, read_vec3(c));
    t.position = *v;
  }
  if (*flags & 0x02) {
    ZEM_TRY(w, read_le<std::uint32_t>(c));
    t.rotation = unpack_quaternion(*w);
  }
  if (*flags & 0x04) {
    ZEM_TRY(v, read_vec3(c));
    t.scale = *v;
  }
  if (*flags & 0x08) {
    ZEM_TRY(v, read_centi_vec3(c));
    t.velocity = *v;
  }
  if (*flags & 0x10) {
    ZEM_TRY(v, read_centi_vec3(c));
    t.extra_vector = *v;
  }
  return t;
}

// An absent profile is a success holding an empty optional, distinct from a failed read. Any
// nonzero first byte counts as present.
zem::Result<std::optional<ProfileRecord>> read_profile_record(Cursor& c) {
  ZEM_TRY(present, read_le<std::uint8_t>(c));
  if (*present == 0) return std::optional<ProfileRecord>{};
  ProfileRecord r;
  ZEM_TRY(first, read_short_string(c));
  ZEM_TRY(number, read_f64(c));
  ZEM_TRY(second, read_short_string(c));
  ZEM_TRY(third, read_short_string(c));
  ZEM_TRY(count, read_le<std::uint32_t>(c));
  ZEM_TRY(fourth, read_short_string(c));
  r.first = std::move(*first);
  r.number = *number;
  r.second = std::move(*second);
  r.third = std::move(*third);
  r.count = *count;
  r.fourth = std::move(*fourth);
  return std::optional<ProfileRecord>(std::move(r));
}

// Messages sit back to back with no overall length, so one that cannot be parsed cannot be skipped
// and the whole call fails. Results are appended to out, and those decoded before the failure stay
// there. An empty batch succeeds.
zem::Result<void> decode_server_message(std::span<const std::uint8_t> batch, std::vector<ServerMessage>& out) {
  Cursor c{batch.data(), batch.size(), 0};
  while (c.remaining() > 0) {
    const std::uint8_t type = c.bytes[c.position++];
    if (type < 0x81 || type > 0x91) return zem::fail("unknown message type {:#x}", type);
    auto m = read_message(type, c);
    if (!m) return zem::fail(m.error());
    out.push_back(std::move(*m));
  }
  return {};
}

#undef ZEM_TRY

// ---- Writing ----

std::int16_t centi(float value) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  const float scaled = std::round(value * 100.0f);
  // Clamping keeps the cast in range and symmetric, so the limit is 327.67 either way: 1.234
  // becomes 123, while 400 becomes 32767.
  return static_cast<std::int16_t>(std::clamp(scaled, -32767.0f, 32767.0f));
}

// Sends the three smaller components in 10 bits each and the index of the dropped largest one in
// the top two bits. The identity drops w, and each zero scales to 511.5, rounded to 512, giving
// 0xE0080200.
std::uint32_t pack_quaternion(const glm::quat& q) {
  float c[4] = {q.x, q.y, q.z, q.w};
  const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  // Written as a negated comparison so that a NaN length also lands here.
  if (!(len > 0.0f) || !std::isfinite(len)) {
    // Nothing to rotate by: the identity.
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = 1.0f;
  } else {
    for (float& v : c) v /= len;
  }
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
  // q and -q are the same rotation. The dropped component's sign is not sent and unpack_quaternion
  // takes the positive root, so it must be made positive here.
  if (c[largest] < 0.0f)
    for (float& v : c) v = -v;
  std::uint32_t word = static_cast<std::uint32_t>(largest);
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    const float scaled = std::round((c[i] + kHalfSqrt2) / kSqrt2 * kTenBits);
    const auto value = static_cast<std::uint32_t>(std::clamp(scaled, 0.0f, kTenBits));
    // Three shifts of 10 carry the index up to bits 30 and 31 and leave the first component
    // written in bits 20 to 29.
    word = (word << 10) | value;
  }
  return word;
}

glm::quat unpack_quaternion(std::uint32_t word) {
  const int largest = static_cast<int>(word >> 30);
  float c[4] = {};
  float sum = 0.0f;
  int shift = 20;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    const auto q = static_cast<float>((word >> shift) & 0x3FF);
    c[i] = q / kTenBits * 2.0f * kHalfSqrt2 - kHalfSqrt2;
    sum += c[i] * c[i];
    shift -= 10;
  }
  // Rounding or arbitrary input can push the sum above 1; three fields of 1023 give about 1.5. The
  // max keeps the root real, and the division below restores unit length.
  c[largest] = std::sqrt(std::max(0.0f, 1.0f - sum));
  const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  glm::quat out;
  out.x = c[0] / len;
  out.y = c[1] / len;
  out.z = c[2] / len;
  out.w = c[3] / len;
  return out;
}

// The limit counts bytes, and the result may be shorter than it: a two-byte character with a limit
// of 1 gives an empty view. The view points into the caller's text, which must outlive it.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes to the first byte of the character that
  // the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string display_text(std::string_view text, std::size_t limit) {
  std::string clean = zem::text::lossy_utf8(text);
  std::string out;
  out.reserve(std::min(clean.size(), limit));
  for (char ch : clean) {
    const auto b = static_cast<unsigned char>(ch);
    // Drops control characters, tabs and newlines included. Bytes of multi-byte UTF-8 characters
    // are all 0x80 or higher, so none is broken up.
    if (b < 0x20 || b == 0x7F) continue;
    out.push_back(ch);
  }
  // Cutting comes last, so dropped characters do not use up the limit.
  return std::string(cut_utf8(out, limit));
}

// Field order and encodings mirror read_transform_fields. Absent fields take no bytes, so an empty
// set is a single zero byte.
void write_transform_fields(const TransformFields& f, ByteBuffer& out) {
  put_u8(out, f.flags());
  if (f.position) put_vec3(out, *f.position);
  if (f.rotation) put_le(out, pack_quaternion(*f.rotation));
  if (f.scale) put_vec3(out, *f.scale);
  if (f.velocity) put_centi(out, *f.velocity);
  if (f.extra_vector) put_centi(out, *f.extra_vector);
}

void write_client_message(const ClientMessage& message, ByteBuffer& out) {
  if (const auto* m = std::get_if<SpawnObject>(&message)) {
    put_u8(out, 1);
    put_le(out, m->request_id);
    put_u8(out, m->flags);
    // The length prefix is one byte. Without the cut, a 300-byte key would announce 44 and the
    // rest would be read as later fields.
    const std::string_view key = cut_utf8(m->key, 255);
    put_u8(out, static_cast<std::uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    write_transform_fields(m->fields, out);
  } else if (const auto* u = std::get_if<UpdateTransform>(&message)) {
    put_u8(out, 3);
    put_le(out, u->object_id);
    write_transform_fields(u->fields, out);
  } else {
    // A new ClientMessage alternative without its own branch would reach this std::get and throw.
    const auto& p = std::get<PlayerPosition>(message);
    put_u8(out, 6);
    put_vec3(out, p.position);
    put_f32(out, p.extra);
  }
}

}  // namespace zem_realtime
