// The keyboard input of one frame as the editor's shortcuts read it: the
// key events in arrival order (named keys, press or release, automatic
// repeat, modifiers), the keys held now, the modifier state and the time
// step. The library keeps only a key array, so the context keeps this list
// beside it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zem_base/keys.hpp"

namespace zem_gui {

// The key names live below the GUI; the GUI's callers name them here too.
using zem::KeyEvent;
using zem::KeyModifiers;
using zem::kNamedKeyCount;
using zem::NamedKey;

// The key's name as bindings store it ("Backtick", "0", "F5").
std::string_view key_name(NamedKey key);
// The key of an exact (case-sensitive) name; none for any other text.
std::optional<NamedKey> key_from_name(std::string_view name);

struct FrameInput {
  std::vector<KeyEvent> events;  // in arrival order
  std::bitset<kNamedKeyCount> keys_down;
  KeyModifiers modifiers;
  float dt = 0.0f;  // seconds, as the frame was begun with

  bool key_down(NamedKey key) const { return keys_down.test(static_cast<std::size_t>(key)); }
};

}  // namespace zem_gui
