// libFuzzer target: any bytes are decoded as a sound file; the first byte
// picks the file extension given as the hint, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zem_audio/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::string_view kHints[] = {"", "wav", "flac", "ogg", "mp3", "m4a", "mp4", "aac"};
  const std::string_view hint = kHints[data[0] % std::size(kHints)];
  // A small clip limit keeps a hostile header from asking for much memory.
  (void)zem_audio::decode_sound_file(std::span<const unsigned char>(data + 1, size - 1), hint, 16u << 20);
  return 0;
}
