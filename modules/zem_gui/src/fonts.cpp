/*
 * Supplies the GUI's fonts and the atlas texture they share, either rasterised by FreeType from
 * the embedded fonts or restored from a cache file. FontSet::shared() makes one set per process on
 * first use. If keep_in() has named a file by then, load() passes its bytes to decode() with a key
 * hashed from the baking inputs; when that is refused, it bakes, encodes and writes the file anew.
 * bake() and decode() each need an empty set and must leave it equally usable, as the lookups do
 * not ask which one ran.
 */
#include "zem_gui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

#include "embedded.hpp"
#include "zem_base/error.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/siphash.hpp"
#include "zem_gui/text.hpp"

namespace zem_gui {
namespace {

// Latin, Greek, Cyrillic, punctuation, currency, letter-like symbols,
// arrows, mathematical operators, technical symbols, geometric shapes,
// symbols, dingbats and the arrows after them, the stars and arrows of
// U+2B00, and the replacement character.
const ImWchar kRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x27FF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

// Joiners and variation selectors only shape the pictographs around them;
// each font draws them as nothing.
constexpr ImWchar kInvisible[] = {0x200D, 0xFE0E, 0xFE0F};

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

// Proportional breaks out of the switch, so the last return serves it and any value the cases do
// not name.
FontFile primary(Family family) {
  switch (family) {
    case Family::Medium:
      return {embedded::inter_medium(), "Inter Medium"};
    case Family::SemiBold:
      return {embedded::inter_semibold(), "Inter SemiBold"};
    case Family::Monospace:
      return {embedded::jetbrains_mono(), "JetBrains Mono"};
    case Family::Proportional:
      break;
  }
  return {embedded::inter_regular(), "Inter"};
}

// Owns one FreeType face. FreeType reads the bytes in place, so they must outlive the face, and
// the face must go before its library does.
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
    // FreeType takes sizes in 64ths of a pixel: 11.5 becomes 736. REAL_DIM fits ascender to
    // descender, not the em square, into that height, and the zero width makes the horizontal
    // scale follow the vertical one.
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    req.height = static_cast<FT_Long>(pixels * 64.0f);
    FT_Request_Size(face_, &req);
  }
  FT_Face get() const { return face_; }

private:
  FT_Face face_ = nullptr;
};

// Pictographs are rasterised once per size here and shared by every font
// whose size is nearest, scaled to it.
constexpr float kPictographSizes[] = {11.5f, 13.5f, 20.0f};

// One rendered pictograph, kept until the atlas is built and its coverage can be copied in. The
// measures are pixels at the rendered size, with top counted upwards from the baseline.
struct Pictograph {
  char32_t c = 0;
  int rect = 0;
  int width = 0;
  int height = 0;
  float left = 0.0f;
  float top = 0.0f;
  float advance = 0.0f;
  std::vector<unsigned char> coverage;
};

float nearest_pictograph_size(float size) {
  float best = kPictographSizes[0];
  for (float s : kPictographSizes)
    if (std::abs(s - size) < std::abs(best - size)) best = s;
  return best;
}

}  // namespace

// The cache file: a header (magic, format, the key of what this build
// bakes, the payload's length and hash), then the payload: the atlas's
// size and texture coordinates, the pictographs, the font configurations,
// the fonts with their glyphs, and the coverage image.
struct FontCache {
  static constexpr char kMagic[8] = {'Z', 'E', 'M', 'F', 'O', 'N', 'T', 'S'};
  static constexpr std::uint32_t kFormat = 1;
  // 8 + 4 + 8 + 8 + 8 = 36 bytes. This must equal what encode() puts before the payload, since
  // decode() cuts the file here.
  static constexpr std::size_t kHeaderSize = sizeof(kMagic) + 4 + 8 + 8 + 8;
  // Far above any atlas this build bakes; a larger claim is damage.
  static constexpr std::uint32_t kMaxSide = 16384;

  static void bake(FontSet& set);
  static std::uint64_t key();
  static std::vector<unsigned char> encode(const FontSet& set, std::uint64_t key);
  static bool decode(FontSet& set, std::span<const unsigned char> file, std::uint64_t key);
};

namespace {

// Appends raw bytes in the machine's own byte order, without padding between values. Reader must
// therefore ask for the same types in the same order.
class Writer {
public:
  std::vector<unsigned char> bytes;
  template <typename T>
  void put(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void put_bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
};

// Reads what Writer wrote; every read past the end fails the whole read.
class Reader {
public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get_bytes(void* out, std::size_t size) {
    // Comparing with what is left, rather than adding size to at_, cannot overflow however large
    // the size is.
    if (bytes_.size() - at_ < size) return false;
    std::memcpy(out, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

std::uint64_t hash_of(std::span<const unsigned char> bytes) { return zem::siphash13(std::as_bytes(bytes)); }

bool finite(const ImVec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

// Hashes the fonts, tables and library versions that bake() works from, so changing one makes old
// files stale by itself. Literals inside bake(), such as the hinting flag, are not hashed; a
// change to them, or to the layout encode() writes, goes with a new kFormat.
std::uint64_t FontCache::key() {
  zem::SipHasher13 h;
  h.write_u32(kFormat);
  h.write_u32(IMGUI_VERSION_NUM);
  // The rasteriser in use, which may change under an unchanged program.
  FT_Int major = 0, minor = 0, patch = 0;
  // If FreeType cannot start, the version stays 0.0.0 and a key still results; bake() is where
  // that failure is raised.
  if (FT_Library lib = nullptr; FT_Init_FreeType(&lib) == 0) {
    FT_Library_Version(lib, &major, &minor, &patch);
    FT_Done_FreeType(lib);
  }
  h.write_u32(static_cast<std::uint32_t>(major));
  h.write_u32(static_cast<std::uint32_t>(minor));
  h.write_u32(static_cast<std::uint32_t>(patch));
  for (auto data :
       {embedded::inter_regular(), embedded::inter_medium(), embedded::inter_semibold(), embedded::jetbrains_mono(),
        embedded::dejavu_sans(), embedded::dejavu_sans_mono(), embedded::symbola()}) {
    // The length goes first so that bytes moved from the end of one font to the start of the next
    // still change the key.
    h.write_u64(data.size());
    h.write(std::as_bytes(data));
  }
  for (ImWchar c : kRanges) h.write_u32(c);
  for (ImWchar c : kInvisible) h.write_u32(c);
  for (const auto& spec : kBakes) {
    h.write_u8(static_cast<std::uint8_t>(spec.family));
    h.write_f32(spec.size);
  }
  for (float s : kPictographSizes) h.write_f32(s);
  h.write_u32(static_cast<std::uint32_t>(kPictographFirst));
  h.write_u32(static_cast<std::uint32_t>(kPictographLast));
  return h.finish();
}

std::vector<unsigned char> FontCache::encode(const FontSet& set, std::uint64_t key) {
  const ImFontAtlas& atlas = *set.atlas_;
  Writer w;
  w.put(static_cast<std::uint32_t>(atlas.TexWidth));
  w.put(static_cast<std::uint32_t>(atlas.TexHeight));
  w.put(atlas.TexUvWhitePixel);
  w.put(static_cast<std::uint32_t>(std::size(atlas.TexUvLines)));
  for (const ImVec4& uv : atlas.TexUvLines) w.put(uv);
  w.put(static_cast<std::uint32_t>(set.pictographs_.size()));
  for (char32_t c : set.pictographs_) w.put(static_cast<std::uint32_t>(c));
  w.put(static_cast<std::uint32_t>(atlas.ConfigData.Size));
  // The font bytes are not stored, only what describes each source.
  for (const ImFontConfig& cfg : atlas.ConfigData) {
    const std::size_t name = std::strlen(cfg.Name);
    w.put(static_cast<std::uint32_t>(name));
    w.put_bytes(cfg.Name, name);
    w.put(cfg.SizePixels);
    w.put(static_cast<std::uint8_t>(cfg.MergeMode));
  }
  w.put(static_cast<std::uint32_t>(set.baked_.size()));
  for (const auto& b : set.baked_) {
    const ImFont& f = *b.font;
    w.put(static_cast<std::uint8_t>(b.family));
    w.put(b.size);
    w.put(f.FontSize);
    w.put(f.Ascent);
    w.put(f.Descent);
    w.put(static_cast<std::uint32_t>(f.FallbackChar));
    w.put(static_cast<std::uint32_t>(f.EllipsisChar));
    w.put(static_cast<std::uint32_t>(f.DotChar));
    // The pointer is stored as an index. bake() adds three configurations per font, so the second
    // font stores 3 here and a count of 3.
    w.put(static_cast<std::uint32_t>(f.ConfigData - atlas.ConfigData.Data));
    w.put(static_cast<std::uint32_t>(f.ConfigDataCount));
    w.put(static_cast<std::int32_t>(f.MetricsTotalSurface));
    // The tab glyphs are made again from the space by the lookup table.
    std::uint32_t glyphs = 0;
    for (const ImFontGlyph& g : f.Glyphs) glyphs += g.Codepoint != '\t';
    w.put(glyphs);
    for (const ImFontGlyph& g : f.Glyphs) {
      if (g.Codepoint == '\t') continue;
      w.put(static_cast<std::uint32_t>(g.Codepoint));
      // Bit 0 is Visible and bit 1 is Colored, so a visible, uncoloured glyph stores 1.
      w.put(static_cast<std::uint8_t>(g.Visible | (g.Colored << 1)));
      for (float v : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) w.put(v);
    }
  }
  w.put_bytes(atlas.TexPixelsAlpha8, static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight);

  // The payload is finished first because the header carries its length and hash.
  Writer file;
  file.put_bytes(kMagic, sizeof(kMagic));
  file.put(kFormat);
  file.put(key);
  file.put(static_cast<std::uint64_t>(w.bytes.size()));
  file.put(hash_of(w.bytes));
  file.bytes.insert(file.bytes.end(), w.bytes.begin(), w.bytes.end());
  return std::move(file.bytes);
}

// Returns false at the first thing that does not fit, which can leave the set half filled; the
// caller must then discard it, as load() does.
bool FontCache::decode(FontSet& set, std::span<const unsigned char> file, std::uint64_t key) {
  Reader header(file);
  char magic[sizeof(kMagic)];
  std::uint32_t format = 0;
  std::uint64_t file_key = 0, length = 0, hash = 0;
  if (!header.get_bytes(magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
  if (!header.get(format) || format != kFormat) return false;
  if (!header.get(file_key) || file_key != key) return false;
  // The length must match exactly, so both a cut file and one with extra bytes are refused.
  if (!header.get(length) || !header.get(hash) || length != header.left()) return false;
  const auto payload = file.subspan(kHeaderSize);
  if (hash_of(payload) != hash) return false;

  // The payload is what this build wrote; its counts are still checked, so
  // that nothing read can reach past what was made.
  Reader r(payload);
  ImFontAtlas& atlas = *set.atlas_;
  std::uint32_t width = 0, height = 0, lines = 0;
  if (!r.get(width) || !r.get(height) || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return false;
  if (!r.get(atlas.TexUvWhitePixel) || !finite(atlas.TexUvWhitePixel)) return false;
  if (!r.get(lines) || lines != std::size(atlas.TexUvLines)) return false;
  for (ImVec4& uv : atlas.TexUvLines)
    if (!r.get(uv)) return false;
  std::uint32_t count = 0;
  // Each entry takes 4 bytes, so with 400 bytes left a count above 100 is refused before resize()
  // allocates for it.
  if (!r.get(count) || count > r.left() / 4) return false;
  set.pictographs_.resize(count);
  for (char32_t& c : set.pictographs_) {
    std::uint32_t v = 0;
    if (!r.get(v)) return false;
    c = v;
  }
  // has_pictograph() searches by halves and needs this order.
  if (!std::is_sorted(set.pictographs_.begin(), set.pictographs_.end())) return false;

  std::uint32_t configs = 0;
  if (!r.get(configs) || configs == 0 || configs > 1024) return false;
  // Filled whole before any font points into it.
  atlas.ConfigData.resize(static_cast<int>(configs));
  for (ImFontConfig& cfg : atlas.ConfigData) {
    cfg = ImFontConfig();
    // No font bytes come with the file, so the atlas has none to free, and a restored atlas can be
    // drawn from but not built again.
    cfg.FontDataOwnedByAtlas = false;
    std::uint32_t name = 0;
    std::uint8_t merge = 0;
    // A name must be shorter than the array, to leave room for the terminator.
    if (!r.get(name) || name >= sizeof(cfg.Name) || !r.get_bytes(cfg.Name, name)) return false;
    cfg.Name[name] = '\0';
    if (!r.get(cfg.SizePixels) || !r.get(merge)) return false;
    cfg.MergeMode = merge != 0;
  }

  std::uint32_t fonts = 0;
  if (!r.get(fonts) || fonts == 0 || fonts > configs) return false;
  for (std::uint32_t i = 0; i < fonts; ++i) {
    std::uint8_t family = 0;
    float size = 0.0f;
    std::uint32_t fallback = 0, ellipsis = 0, dot = 0, first_config = 0, config_count = 0, glyphs = 0;
    std::int32_t surface = 0;
    ImFont* font = IM_NEW(ImFont);
    // The atlas owns the font from here, so the early returns below do not leak it.
    atlas.Fonts.push_back(font);
    if (!r.get(family) || family > static_cast<std::uint8_t>(Family::Monospace) || !r.get(size)) return false;
    if (!r.get(font->FontSize) || !r.get(font->Ascent) || !r.get(font->Descent)) return false;
    if (!r.get(fallback) || !r.get(ellipsis) || !r.get(dot)) return false;
    if (!r.get(first_config) || !r.get(config_count) || !r.get(surface) || !r.get(glyphs)) return false;
    // first_config is checked first, so the subtraction cannot wrap. With 21 configurations and a
    // first of 18, the count may be at most 3.
    if (first_config >= configs || config_count == 0 || config_count > configs - first_config) return false;
    // A stored glyph takes 4 + 1 + 36 = 41 bytes, which bounds the count before resize(). The
    // lookup table uses 16-bit indices and reserves 0xFFFF for a missing glyph, hence the other
    // limit.
    if (glyphs == 0 || glyphs >= 0xFFFF || glyphs > r.left() / (4 + 1 + 9 * 4)) return false;
    font->ContainerAtlas = &atlas;
    font->ConfigData = &atlas.ConfigData[static_cast<int>(first_config)];
    font->ConfigDataCount = static_cast<short>(config_count);
    for (std::uint32_t k = 0; k < config_count; ++k)
      atlas.ConfigData[static_cast<int>(first_config + k)].DstFont = font;
    font->FallbackChar = static_cast<ImWchar>(fallback);
    font->EllipsisChar = static_cast<ImWchar>(ellipsis);
    font->DotChar = static_cast<ImWchar>(dot);
    font->MetricsTotalSurface = surface;
    font->Glyphs.resize(static_cast<int>(glyphs));
    for (ImFontGlyph& g : font->Glyphs) {
      std::uint32_t c = 0;
      std::uint8_t flags = 0;
      if (!r.get(c) || c > IM_UNICODE_CODEPOINT_MAX || !r.get(flags)) return false;
      g.Codepoint = c;
      g.Visible = flags & 1;
      g.Colored = (flags >> 1) & 1;
      for (float* v : {&g.AdvanceX, &g.X0, &g.Y0, &g.X1, &g.Y1, &g.U0, &g.V0, &g.U1, &g.V1})
        if (!r.get(*v) || !std::isfinite(*v)) return false;
    }
    // The code point index is not in the file. This must follow the last glyph, and it also
    // restores the tab that encode() left out.
    font->BuildLookupTable();
    set.baked_.push_back({static_cast<Family>(family), size, font});
  }

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Exactly the image must remain, so the read below cannot fail and its result is not checked.
  if (r.left() != pixels) return false;
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  r.get_bytes(atlas.TexPixelsAlpha8, pixels);
  atlas.TexWidth = static_cast<int>(width);
  atlas.TexHeight = static_cast<int>(height);
  atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  // Build() would set this; ImGui does not count the atlas as built without it.
  atlas.TexReady = true;
  unsigned char* rgba = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&rgba, &w, &h);
  atlas.SetTexID(kAtlasTexture);
  return true;
}

namespace {

std::mutex g_cache_file_mutex;
std::optional<std::filesystem::path> g_cache_file;

}  // namespace

// Takes effect only before the first completed shared(), which does not read the path again
// afterwards.
void FontSet::keep_in(std::filesystem::path cache_file) {
  const std::lock_guard lock(g_cache_file_mutex);
  g_cache_file = std::move(cache_file);
}

std::shared_ptr<FontSet> FontSet::shared() {
  static std::once_flag once;
  static std::shared_ptr<FontSet> set;
  // If loading or baking throws, the flag stays unset and the next caller tries again.
  std::call_once(once, [] {
    std::optional<std::filesystem::path> file;
    {
      const std::lock_guard lock(g_cache_file_mutex);
      file = g_cache_file;
    }
    if (file) {
      set = load(*file);
    } else {
      set = std::shared_ptr<FontSet>(new FontSet());
      FontCache::bake(*set);
    }
  });
  return set;
}

// Trouble with the cache file does not stop the start: one that is missing, unreadable or refused
// leads to a bake, and a failed write is only logged.
std::unique_ptr<FontSet> FontSet::load(const std::filesystem::path& cache_file) {
  const std::uint64_t key = FontCache::key();
  std::vector<unsigned char> bytes;
  // Far above any atlas this build bakes.
  constexpr std::uint64_t kLimit = 256u << 20;
  if (zem::fs::read_file_into(cache_file, bytes, kLimit) == 0) {
    // Decoding fills a set of its own, so a refused file leaves nothing behind in the one baked
    // below.
    std::unique_ptr<FontSet> cached(new FontSet());
    if (FontCache::decode(*cached, bytes, key)) {
      cached->from_cache_ = true;
      return cached;
    }
    zem::log::target("zem_gui")->debug("the font cache {} is stale or damaged; baking the fonts again",
                                       cache_file.string());
  }
  std::unique_ptr<FontSet> set(new FontSet());
  FontCache::bake(*set);
  const std::vector<unsigned char> encoded = FontCache::encode(*set, key);
  if (auto written = zem::fs::write_atomic(cache_file, encoded, {.make_folders = true}); !written)
    zem::log::target("zem_gui")->warn("keeping the fonts for the next start: {}", written.error().to_string());
  return set;
}

FontSet::FontSet() : atlas_(std::make_unique<ImFontAtlas>()) {}

// Works in two rounds around Build(). Before it, the fonts are added and each pictograph is
// rendered and given a reserved rectangle. After it, the rectangles have positions, so the
// coverage is copied in and the glyphs are added; glyphs added earlier would be lost, as Build()
// clears each font's output.
void FontCache::bake(FontSet& set) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw zem::Panic("FreeType cannot start");
  std::vector<std::vector<Pictograph>> pictographs(std::size(kPictographSizes));
  std::vector<float> ascents;
  ImFontAtlas& atlas = *set.atlas_;
  {
    // The inner scope destroys this face before FT_Done_FreeType() runs.
    FtFace symbola(lib, embedded::symbola());
    // Counting upwards leaves pictographs_ sorted, as has_pictograph() needs.
    for (char32_t c = kPictographFirst; c <= kPictographLast; ++c)
      if (FT_Get_Char_Index(symbola.get(), c) != 0) set.pictographs_.push_back(c);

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
    // A merged source joins the font added last, so each main font comes directly before its
    // fallbacks. The first source holding a character keeps it: the main font, then DejaVu, then
    // Symbola.
    for (const auto& spec : kBakes) {
      FontFile main = primary(spec.family);
      ImFont* font = add(main, spec.size, false);
      const bool mono = spec.family == Family::Monospace;
      add({mono ? embedded::dejavu_sans_mono() : embedded::dejavu_sans(), mono ? "DejaVu Sans Mono" : "DejaVu Sans"},
          spec.size, true);
      add({embedded::symbola(), "Symbola"}, spec.size, true);
      set.baked_.push_back({spec.family, spec.size, font});
      // The baseline the builder gives this font's own glyphs.
      FtFace face(lib, main.data);
      face.request(spec.size);
      // The ascender is in 64ths of a pixel, and adding 63 rounds it up: 700 gives 763 / 64 = 11.
      ascents.push_back(std::round(static_cast<float>((face.get()->size->metrics.ascender + 63) / 64)));
    }

    for (std::size_t k = 0; k < std::size(kPictographSizes); ++k) {
      symbola.request(kPictographSizes[k]);
      FT_Face s = symbola.get();
      for (char32_t c : set.pictographs_) {
        // A character that yields no grey image is left out of this size's list; pictographs_
        // stays as it is.
        if (FT_Load_Char(s, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) continue;
        if (FT_Render_Glyph(s->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = s->glyph->bitmap;
        if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        Pictograph g;
        g.c = c;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        g.left = static_cast<float>(s->glyph->bitmap_left);
        g.top = static_cast<float>(s->glyph->bitmap_top);
        g.advance = static_cast<float>(s->glyph->advance.x) / 64.0f;
        g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
        // FreeType's rows lie pitch bytes apart, which may exceed the width, and its buffer is
        // reused by the next character. Copying row by row packs them tightly.
        for (int y = 0; y < g.height; ++y)
          std::memcpy(g.coverage.data() + static_cast<std::size_t>(y) * g.width, bm.buffer + y * bm.pitch, g.width);
        g.rect = atlas.AddCustomRectRegular(g.width, g.height);
        pictographs[k].push_back(std::move(g));
      }
    }
    if (!atlas.Build()) throw zem::Panic("the GUI font atlas cannot be built");
  }
  FT_Done_FreeType(lib);

  // Copy the pictographs into their rectangles and give every font the
  // set baked nearest its size, scaled and placed on its baseline.
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &w, &h);
  if (!alpha) throw zem::Panic("the GUI font atlas has no coverage image");
  for (const auto& set : pictographs) {
    for (const Pictograph& g : set) {
      const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
      // In an atlas 2048 wide, row 2 of a rectangle at X 10, Y 3 starts at 5 * 2048 + 10 = 10250.
      for (int y = 0; y < g.height; ++y)
        std::memcpy(alpha + static_cast<std::size_t>(r->Y + y) * w + r->X,
                    g.coverage.data() + static_cast<std::size_t>(y) * g.width, g.width);
    }
  }
  for (std::size_t b = 0; b < set.baked_.size(); ++b) {
    const float picto_size = nearest_pictograph_size(set.baked_[b].size);
    const std::size_t k = static_cast<std::size_t>(
        std::find(std::begin(kPictographSizes), std::end(kPictographSizes), picto_size) - std::begin(kPictographSizes));
    // The 18.0 font uses the 20.0 pictographs at 0.9, so one 20 pixels wide is drawn 18 wide from
    // the same texels.
    const float ratio = set.baked_[b].size / picto_size;
    ImFont* font = set.baked_[b].font;
    for (const Pictograph& g : pictographs[k]) {
      ImVec2 uv0, uv1;
      atlas.CalcCustomRectUV(atlas.GetCustomRectByIndex(g.rect), &uv0, &uv1);
      const float x0 = g.left * ratio;
      // Glyph boxes count downwards from the line's top while g.top counts up from the baseline:
      // ascent 17, top 15 and ratio 0.9 give 3.5.
      const float y0 = ascents[b] - g.top * ratio;
      // The glyph is filed under the code to_gui_char() returns, so lookups must use that code.
      // The null configuration leaves the advance unclamped and unrounded.
      font->AddGlyph(nullptr, static_cast<ImWchar>(to_gui_char(g.c)), x0, y0, x0 + g.width * ratio,
                     y0 + g.height * ratio, uv0.x, uv0.y, uv1.x, uv1.y, g.advance * ratio);
    }
    // Looked up without fallback, since the fallback glyph would hide that the character is
    // missing. The empty glyph with no advance then keeps that fallback from being drawn.
    for (ImWchar c : kInvisible)
      if (!font->FindGlyphNoFallback(c))
        font->AddGlyph(nullptr, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // AddGlyph() only appends; the new glyphs cannot be found until the index is rebuilt.
    font->BuildLookupTable();
  }
  unsigned char* rgba = nullptr;
  // This comes after the copying because the RGBA image is converted from the coverage once and
  // kept; later changes to the coverage would not reach it.
  atlas.GetTexDataAsRGBA32(&rgba, &w, &h);
  atlas.SetTexID(kAtlasTexture);
}

FontSet::~FontSet() = default;

// Picks the smallest baked size that is at least the one asked for, else the largest, so glyphs
// are shrunk rather than enlarged where possible. Proportional has 11.5, 13.5 and 18: asking for
// 12 gives 13.5 and asking for 24 gives 18. The result is null if the family has no baked size.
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

// Takes the plain code point, not the one to_gui_char() maps it to.
bool FontSet::has_pictograph(char32_t c) const {
  return std::binary_search(pictographs_.begin(), pictographs_.end(), c);
}

// Four bytes a pixel, rows unpadded; the view lasts no longer than the atlas.
std::span<const unsigned char> FontSet::pixels() const {
  return {atlas_->TexPixelsRGBA32 ? reinterpret_cast<const unsigned char*>(atlas_->TexPixelsRGBA32) : nullptr,
          static_cast<std::size_t>(atlas_->TexWidth) * atlas_->TexHeight * 4};
}
int FontSet::width() const { return atlas_->TexWidth; }
int FontSet::height() const { return atlas_->TexHeight; }

}  // namespace zem_gui
