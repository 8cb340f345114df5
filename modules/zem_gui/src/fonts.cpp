#include "zem_gui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "embedded.hpp"
#include "zem_base/error.hpp"
#include "zem_gui/text.hpp"

namespace zem_gui {
namespace {

// Latin, Greek, Cyrillic, punctuation, currency, letter-like symbols,
// arrows, mathematical and technical symbols, boxes and geometric shapes,
// symbols and dingbats, and the replacement character.
const ImWchar kRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x23FF, 0x2460, 0x27BF, 0x2900, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

struct BakeSpec {
  Family family;
  float size;
};
// The sizes the editor's styles use most; others scale from these.
constexpr BakeSpec kBakes[] = {
    {Family::Proportional, 11.5f}, {Family::Proportional, 13.5f}, {Family::Proportional, 18.0f},
    {Family::Medium, 13.0f},       {Family::SemiBold, 11.5f},     {Family::SemiBold, 20.0f},
    {Family::Monospace, 13.0f},
};

struct FontFile {
  std::span<const unsigned char> data;
  const char* name;
};

FontFile primary(Family family) {
  switch (family) {
    case Family::Medium: return {embedded::inter_medium(), "Inter Medium"};
    case Family::SemiBold: return {embedded::inter_semibold(), "Inter SemiBold"};
    case Family::Monospace: return {embedded::jetbrains_mono(), "JetBrains Mono"};
    case Family::Proportional: break;
  }
  return {embedded::inter_regular(), "Inter"};
}

class FtFace {
public:
  FtFace(FT_Library lib, std::span<const unsigned char> data) {
    if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face_) != 0)
      throw zem::Panic("a built-in font cannot be read");
  }
  ~FtFace() { FT_Done_Face(face_); }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  // The same size request as the atlas builder makes.
  void request(float pixels) {
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    req.height = static_cast<FT_Long>(pixels * 64.0f);
    FT_Request_Size(face_, &req);
  }
  FT_Face get() const { return face_; }

private:
  FT_Face face_ = nullptr;
};

struct PendingGlyph {
  int rect = 0;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> coverage;
};

}  // namespace

std::shared_ptr<FontSet> FontSet::shared() {
  static std::once_flag once;
  static std::shared_ptr<FontSet> set;
  std::call_once(once, [] { set = std::shared_ptr<FontSet>(new FontSet()); });
  return set;
}

FontSet::FontSet() : atlas_(std::make_unique<ImFontAtlas>()) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw zem::Panic("FreeType cannot start");
  std::vector<PendingGlyph> pending;
  {
    FtFace symbola(lib, embedded::symbola());
    for (char32_t c = kPictographFirst; c <= kPictographLast; ++c)
      if (FT_Get_Char_Index(symbola.get(), c) != 0) pictographs_.push_back(c);

    ImFontAtlas& atlas = *atlas_;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas.TexDesiredWidth = 2048;
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    auto add = [&](FontFile file, float size, bool merge) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      cfg.MergeMode = merge;
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s", file.name);
      // The atlas only reads the data; it is not owned and never freed.
      return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data.data()),
                                        static_cast<int>(file.data.size()), size, &cfg, kRanges);
    };
    for (const auto& spec : kBakes) {
      FontFile main = primary(spec.family);
      ImFont* font = add(main, spec.size, false);
      const bool mono = spec.family == Family::Monospace;
      add({mono ? embedded::dejavu_sans_mono() : embedded::dejavu_sans(), mono ? "DejaVu Sans Mono" : "DejaVu Sans"},
          spec.size, true);
      add({embedded::symbola(), "Symbola"}, spec.size, true);
      baked_.push_back({spec.family, spec.size, font});

      // Pictographs in custom rectangles, placed on the primary font's
      // baseline as the builder places its own glyphs.
      FtFace face(lib, main.data);
      face.request(spec.size);
      const float ascent = std::round(static_cast<float>((face.get()->size->metrics.ascender + 63) / 64));
      symbola.request(spec.size);
      for (char32_t c : pictographs_) {
        FT_Face s = symbola.get();
        if (FT_Load_Char(s, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) continue;
        if (FT_Render_Glyph(s->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = s->glyph->bitmap;
        if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        PendingGlyph g;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y)
          std::memcpy(g.coverage.data() + static_cast<std::size_t>(y) * g.width, bm.buffer + y * bm.pitch, g.width);
        const float advance = static_cast<float>(s->glyph->advance.x) / 64.0f;
        const ImVec2 offset(static_cast<float>(s->glyph->bitmap_left), ascent - static_cast<float>(s->glyph->bitmap_top));
        g.rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(to_gui_char(c)), g.width, g.height, advance,
                                              offset);
        pending.push_back(std::move(g));
      }
    }
    if (!atlas.Build()) throw zem::Panic("the GUI font atlas cannot be built");
  }
  FT_Done_FreeType(lib);

  // Copy the pictographs into their rectangles, then make the RGBA image.
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  atlas_->GetTexDataAsAlpha8(&alpha, &w, &h);
  if (!alpha) throw zem::Panic("the GUI font atlas has no coverage image");
  for (const auto& g : pending) {
    const ImFontAtlasCustomRect* r = atlas_->GetCustomRectByIndex(g.rect);
    for (int y = 0; y < g.height; ++y)
      std::memcpy(alpha + static_cast<std::size_t>(r->Y + y) * w + r->X, g.coverage.data() + static_cast<std::size_t>(y) * g.width,
                  g.width);
  }
  unsigned char* rgba = nullptr;
  atlas_->GetTexDataAsRGBA32(&rgba, &w, &h);
  atlas_->SetTexID(kAtlasTexture);
}

FontSet::~FontSet() = default;

ImFont* FontSet::font(Family family, float size) const {
  ImFont* best = nullptr;
  float best_size = 0.0f;
  for (const auto& b : baked_) {
    if (b.family != family) continue;
    const bool fits = b.size >= size;
    const bool best_fits = best && best_size >= size;
    if (!best || (fits && (!best_fits || b.size < best_size)) || (!fits && !best_fits && b.size > best_size)) {
      best = b.font;
      best_size = b.size;
    }
  }
  return best;
}

std::vector<float> FontSet::baked_sizes(Family family) const {
  std::vector<float> out;
  for (const auto& b : baked_)
    if (b.family == family) out.push_back(b.size);
  std::sort(out.begin(), out.end());
  return out;
}

bool FontSet::has_pictograph(char32_t c) const { return std::binary_search(pictographs_.begin(), pictographs_.end(), c); }

std::span<const unsigned char> FontSet::pixels() const {
  return {atlas_->TexPixelsRGBA32 ? reinterpret_cast<const unsigned char*>(atlas_->TexPixelsRGBA32) : nullptr,
          static_cast<std::size_t>(atlas_->TexWidth) * atlas_->TexHeight * 4};
}
int FontSet::width() const { return atlas_->TexWidth; }
int FontSet::height() const { return atlas_->TexHeight; }

}  // namespace zem_gui
