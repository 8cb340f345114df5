#include "zem_editor_kit/panel_input.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_editor_kit/drag_payloads.hpp"

namespace zem_editor {
namespace {

// A payload as a drop target sees it while a drag of that type is held.
ImGuiPayload held(const char* type, std::string_view bytes) {
  ImGuiPayload payload;
  std::strncpy(payload.DataType, type, sizeof(payload.DataType) - 1);
  payload.Data = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
  payload.DataSize = static_cast<int>(bytes.size());
  payload.DataFrameCount = 0;
  return payload;
}

// The asset browser's drag read by the Scene View (any file) and by a
// sound slot (sound files only).
TEST(AssetDrag, ThePathIsReadWithOrWithoutItsNulAndOnlyFromAnAssetDrag) {
  using namespace std::string_view_literals;
  struct Case {
    const char* type;
    std::string_view bytes;
    std::optional<std::string> path;   // what any drop target reads
    std::optional<std::string> sound;  // what a sound slot reads
  };
  const Case cases[] = {
      {kAssetDragPayload, "sounds/ping.wav\0"sv, "sounds/ping.wav", "sounds/ping.wav"},
      {kAssetDragPayload, "sounds/PING.MP3"sv, "sounds/PING.MP3", "sounds/PING.MP3"},
      {kAssetDragPayload, "sprites/dot.png\0"sv, "sprites/dot.png", std::nullopt},
      {kAssetDragPayload, "\0"sv, std::nullopt, std::nullopt},
      {kAssetDragPayload, ""sv, std::nullopt, std::nullopt},
      {kEntityDragPayload, "sounds/ping.wav"sv, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.bytes));
    const ImGuiPayload payload = held(c.type, c.bytes);
    EXPECT_EQ(asset_payload(&payload), c.path);
    EXPECT_EQ(sound_payload(&payload), c.sound);
  }
  EXPECT_EQ(asset_payload(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zem_editor
