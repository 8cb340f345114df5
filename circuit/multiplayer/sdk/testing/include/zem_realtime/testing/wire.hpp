// For tests: the service's side of the wire protocol. Writes server
// messages and reads the client's batches, so a test server can speak to
// the real client byte for byte.
#pragma once

#include <span>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_realtime/protocol.hpp"

namespace zem_realtime::testing {

void write_server_message(const ServerMessage& message, ByteBuffer& out);
ByteBuffer server_batch(std::initializer_list<ServerMessage> messages);

// Reads a batch of client messages; stops at the first fault.
zem::Result<void> decode_client_messages(std::span<const std::uint8_t> batch, std::vector<ClientMessage>& out);

}  // namespace zem_realtime::testing
