// libFuzzer target: any received batch either decodes or stops with one of
// the decoder's texts; nothing reads past the batch.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zem_realtime/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<zem_realtime::ServerMessage> out;
  (void)zem_realtime::decode_server_message(std::span<const std::uint8_t>(data, size), out);
  return 0;
}
