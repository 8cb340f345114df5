// The fonts built into the GUI and the one atlas every GUI context of the
// process shares. Font data is registered under "Inter", "Inter Medium",
// "Inter SemiBold" and "JetBrains Mono"; DejaVu Sans (DejaVu Sans Mono for
// the monospace family) and Symbola follow each as fallbacks, and the
// pictographs of Symbola are baked into private-use slots (zem_gui/text.hpp).
// Each family is baked at a few sizes; text at another size is drawn scaled
// from the nearest baked one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <imgui.h>

namespace zem_gui {

enum class Family : std::uint8_t {
  Proportional = 0,  // "Inter"
  Medium = 1,        // "Inter Medium"
  SemiBold = 2,      // "Inter SemiBold"
  Monospace = 3,     // "JetBrains Mono"
};

// The texture id of the shared atlas in draw commands.
inline const ImTextureID kAtlasTexture = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1));

class FontSet {
public:
  // The process's font set, built on first use (thread-safe).
  static std::shared_ptr<FontSet> shared();

  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  ~FontSet();

  ImFontAtlas* atlas() const { return atlas_.get(); }
  // The baked font that draws this family best at `size` points: the
  // smallest baked size at least as large, else the largest.
  ImFont* font(Family family, float size) const;
  // The sizes baked for a family, ascending.
  std::vector<float> baked_sizes(Family family) const;
  // Whether the atlas has a glyph for the pictograph (U+1F000 to U+1FAFF).
  bool has_pictograph(char32_t c) const;
  std::size_t pictograph_count() const { return pictographs_.size(); }
  // The atlas image: tightly packed RGBA8 rows, white with coverage in alpha.
  std::span<const unsigned char> pixels() const;
  int width() const;
  int height() const;

private:
  FontSet();
  struct Baked {
    Family family;
    float size;
    ImFont* font;
  };
  std::unique_ptr<ImFontAtlas> atlas_;
  std::vector<Baked> baked_;
  std::vector<char32_t> pictographs_;  // sorted
};

}  // namespace zem_gui
