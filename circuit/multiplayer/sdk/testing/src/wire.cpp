/*
 * Encodes server messages and decodes client batches as little-endian bytes for a test server. A
 * message is one type byte followed by its fields in a fixed order, with no overall length, so
 * writer and reader must agree on the width and place of each field. server_batch joins messages
 * end to end, and decode_client_messages walks a batch with one Cursor that the read helpers
 * advance. Transform fields are left to write_transform_fields and read_transform_fields.
 */
#include "zem_realtime/testing/wire.hpp"

#include <bit>

namespace zem_realtime::testing {

namespace {

template <typename T>
void put(ByteBuffer& out, T v) {
  using U = std::make_unsigned_t<T>;
  // Goes through the unsigned type so that negative values shift as plain bits. The lowest byte
  // goes first: 0x1234 as 16 bits becomes 34 12. The width on the wire is that of T, so changing a
  // message field's type changes the format.
  const U u = static_cast<U>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
void put_f64(ByteBuffer& out, double v) { put(out, std::bit_cast<std::uint64_t>(v)); }
void put_short(ByteBuffer& out, std::string_view s) {
  // Limited to 255 so that the size fits the single length byte.
  s = cut_utf8(s, 255);
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
void put_long(ByteBuffer& out, std::string_view s) {
  // The length takes two bytes, so the data must not exceed 65535 bytes; unlike put_short, this
  // doesn't cut it.
  put(out, static_cast<std::uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
void put_value(ByteBuffer& out, const WireValue& v) {
  // Switches on the position in the variant, which differs from the tag written: the integer is
  // alternative 2 with tag 4, the double alternative 3 with tag 3. A bool has no payload, as tag 1
  // means false and 2 true. Reordering WireValue's alternatives means reordering these cases.
  switch (v.index()) {
    case 0:
      out.push_back(0);
      break;
    case 1:
      out.push_back(std::get<bool>(v) ? 2 : 1);
      break;
    case 2:
      out.push_back(4);
      put(out, std::get<std::int32_t>(v));
      break;
    case 3:
      out.push_back(3);
      put_f64(out, std::get<double>(v));
      break;
    case 4:
      out.push_back(5);
      put_long(out, std::get<std::string>(v));
      break;
    default:
      out.push_back(6);
      put_long(out, std::get<WireBytes>(v).bytes);
      break;
  }
}
void put_profile(ByteBuffer& out, const std::optional<ProfileRecord>& p) {
  // A presence byte of 0 ends the profile; no placeholder fields follow.
  out.push_back(p ? 1 : 0);
  if (!p) return;
  put_short(out, p->first);
  put_f64(out, p->number);
  put_short(out, p->second);
  put_short(out, p->third);
  put(out, p->count);
  put_short(out, p->fourth);
}

template <typename T>
zem::Result<T> get(Cursor& c) {
  // Checked before anything is read, so a failure leaves the cursor where it was.
  if (c.remaining() < sizeof(T)) return zem::fail("message ends early");
  std::make_unsigned_t<T> v = 0;
  // Rebuilds the value lowest byte first, the reverse of put: 34 12 becomes 0x1234. The outer cast
  // narrows the result again after integer promotion of small types.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v = static_cast<decltype(v)>(v | (static_cast<decltype(v)>(c.bytes[c.position + i]) << (8 * i)));
  c.position += sizeof(T);
  return static_cast<T>(v);
}

}  // namespace

void write_server_message(const ServerMessage& message, ByteBuffer& out) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Welcome>) {
          out.push_back(0x81);
          out.push_back(m.version);
          put_short(out, m.scope);
          put(out, m.player_id);
          put(out, m.a);
          put(out, m.b);
          put(out, m.c);
          put(out, m.d);
          put_profile(out, m.profile);
          put(out, m.e);
        } else if constexpr (std::is_same_v<M, Ready>) {
          out.push_back(0x8f);
        } else if constexpr (std::is_same_v<M, ObjectSpawned>) {
          out.push_back(0x82);
          put(out, m.object_id);
          put(out, m.owner);
          out.push_back(m.flags);
          put_short(out, m.key);
          write_transform_fields(m.fields, out);
        } else if constexpr (std::is_same_v<M, ObjectRemoved>) {
          out.push_back(0x83);
          put(out, m.object_id);
        } else if constexpr (std::is_same_v<M, ObjectTransform>) {
          out.push_back(0x84);
          put(out, m.object_id);
          write_transform_fields(m.fields, out);
        } else if constexpr (std::is_same_v<M, ObjectAnimation>) {
          out.push_back(0x8e);
          put(out, m.object_id);
          put(out, m.state.index);
          // Scales a phase from 0 to 1 over the full 16 bits, and adding 0.5 rounds to nearest:
          // 0.5 becomes 32768.
          put(out, static_cast<std::uint16_t>(m.state.phase * 65535.0f + 0.5f));
          // Stored in steps of 1/16, so 1.5 becomes 24 and the byte's largest value, 255, stands
          // for 15.9375.
          out.push_back(static_cast<std::uint8_t>(m.state.rate / 0.0625f + 0.5f));
        } else if constexpr (std::is_same_v<M, OwnerChanged>) {
          out.push_back(0x8d);
          put(out, m.object_id);
          put(out, m.owner);
        } else if constexpr (std::is_same_v<M, SpawnAccepted>) {
          out.push_back(0x8b);
          put(out, m.request_id);
          put(out, m.object_id);
        } else if constexpr (std::is_same_v<M, KeyValue>) {
          out.push_back(0x85);
          put(out, m.id);
          put_short(out, m.key);
          put_value(out, m.value);
          put(out, m.tail);
        } else if constexpr (std::is_same_v<M, IdText>) {
          out.push_back(0x86);
          put(out, m.id);
          put_short(out, m.text);
        } else if constexpr (std::is_same_v<M, KeyBytes>) {
          out.push_back(0x87);
          put(out, m.id);
          put_short(out, m.key);
          put_long(out, m.bytes);
        } else if constexpr (std::is_same_v<M, PlayerPresence>) {
          out.push_back(0x88);
          out.push_back(m.kind);
          put(out, m.player_id);
          put_short(out, m.text);
        } else if constexpr (std::is_same_v<M, IdOnly>) {
          out.push_back(0x89);
          put(out, m.id);
        } else if constexpr (std::is_same_v<M, ServerError>) {
          out.push_back(0x8a);
          put(out, m.code);
          put_long(out, m.message);
        } else if constexpr (std::is_same_v<M, KeyValueRecord>) {
          out.push_back(0x8c);
          put(out, m.id);
          put(out, m.a);
          put(out, m.b);
          put_short(out, m.key);
          put_value(out, m.value);
          put(out, m.c);
          put(out, m.d);
        } else if constexpr (std::is_same_v<M, IdProfile>) {
          out.push_back(0x90);
          put(out, m.id);
          put_profile(out, m.profile);
          put(out, m.tail);
        } else {
          // A message type added to the variant without a branch above fails to compile here
          // instead of being written as Counters.
          static_assert(std::is_same_v<M, Counters>);
          out.push_back(0x91);
          put(out, m.a);
          put(out, m.b);
          put(out, m.c);
          put(out, m.d);
        }
      },
      message);
}

ByteBuffer server_batch(std::initializer_list<ServerMessage> messages) {
  ByteBuffer out;
  for (const auto& m : messages) write_server_message(m, out);
  return out;
}

// Appends to `out` without clearing it, and messages decoded before a fault stay there. An empty
// batch succeeds and adds nothing.
zem::Result<void> decode_client_messages(std::span<const std::uint8_t> batch, std::vector<ClientMessage>& out) {
  Cursor c{batch.data(), batch.size(), 0};
  while (c.remaining() > 0) {
    const std::uint8_t type = c.bytes[c.position++];
    if (type == 1) {
      SpawnObject m;
      auto request = get<std::uint16_t>(c);
      auto flags = get<std::uint8_t>(c);
      if (!request || !flags) return zem::fail("message ends early");
      auto key = read_short_string(c);
      if (!key) return zem::fail(key.error());
      auto fields = read_transform_fields(c);
      if (!fields) return zem::fail(fields.error());
      out.push_back(SpawnObject{*request, *flags, std::move(*key), *fields});
    } else if (type == 3) {
      auto id = get<std::uint32_t>(c);
      if (!id) return zem::fail(id.error());
      auto fields = read_transform_fields(c);
      if (!fields) return zem::fail(fields.error());
      out.push_back(UpdateTransform{*id, *fields});
    } else if (type == 6) {
      PlayerPosition p;
      // Four floats sent as raw 32-bit patterns, 16 bytes in all: the first three fill the
      // position and the fourth goes to `extra`.
      for (int i = 0; i < 4; ++i) {
        auto u = get<std::uint32_t>(c);
        if (!u) return zem::fail(u.error());
        (i < 3 ? p.position[i] : p.extra) = std::bit_cast<float>(*u);
      }
      out.push_back(p);
    } else {
      // With no length in the format, an unknown message can't be skipped, so the rest of the
      // batch is unreadable.
      return zem::fail("unknown message type {:#x}", type);
    }
  }
  return {};
}

}  // namespace zem_realtime::testing
