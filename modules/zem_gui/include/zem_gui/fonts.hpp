// The fonts built into the GUI and the one atlas every GUI context of the
// process shares. Font data is registered under "Inter", "Inter Medium",
// "Inter SemiBold" and "JetBrains Mono"; DejaVu Sans (DejaVu Sans Mono for
// the monospace family) and Symbola follow each as fallbacks, and the
// pictographs of Symbola are baked into private-use slots (zem_gui/text.hpp).
// Each family is baked at a few sizes; text at another size is drawn scaled
// from the nearest baked one.
#pragma once

#include <cstdint>
#include <filesystem>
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
  // The process's font set, built on first use (thread-safe); with a
  // cache file named by keep_in() first, as load() makes it.
  static std::shared_ptr<FontSet> shared();
  // Where the process's font set keeps its atlas between runs. Only a call
  // before the set's first use counts.
  static void keep_in(std::filesystem::path cache_file);
  // A set of its own, read from `cache_file` when that holds exactly what
  // this build bakes; else baked, and written there for the next run. A
  // missing, stale or damaged file is baked over; a failed write is logged.
  static std::unique_ptr<FontSet> load(const std::filesystem::path& cache_file);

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
  // Whether the atlas was read from the cache file rather than baked.
  bool from_cache() const { return from_cache_; }

private:
  friend struct FontCache;  // fonts.cpp: reads and writes the cache file
  FontSet();
  struct Baked {
    Family family;
    float size;
    ImFont* font;
  };
  std::unique_ptr<ImFontAtlas> atlas_;
  std::vector<Baked> baked_;
  std::vector<char32_t> pictographs_;  // sorted
  bool from_cache_ = false;
};

}  // namespace zem_gui
