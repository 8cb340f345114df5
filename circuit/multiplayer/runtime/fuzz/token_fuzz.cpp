// libFuzzer target: any bytes are read as the token service's reply and as
// a realtime connect address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zem_multiplayer/settings.hpp"
#include "zem_realtime/connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zem_multiplayer::token_from_reply(text);
  (void)zem_realtime::parse_realtime_url(text);
  return 0;
}
