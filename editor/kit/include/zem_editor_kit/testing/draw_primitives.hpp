// The shapes a frame drew, read back from the context's recorded draw
// lists. With anti-aliasing off (call `plain_drawing` after the theme is
// applied) the GUI library writes every shape as a fan of triangles over
// consecutive vertices: a line segment as a quad whose two short sides
// straddle its ends, a filled shape as a fan over its outline, a glyph as a
// quad sampling the font atlas. The decoder walks the index buffer, splits
// it into such fans and names each one; glyph quads also read back as the
// text they show.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_gui/context.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor::testing {

// Lines and fills as the library's own vertices, no feathered edges.
inline void plain_drawing(zem_gui::Context& gui) {
  gui.make_current();
  ImGuiStyle& style = ImGui::GetStyle();
  style.AntiAliasedLines = false;
  style.AntiAliasedLinesUseTex = false;
  style.AntiAliasedFill = false;
}

struct Segment {
  ImVec2 a, b;  // the ends as given to the library (lines get +0.5 there)
  float width = 0.0f;
  ImU32 colour = 0;
};
struct Fill {
  std::vector<ImVec2> points;
  ImU32 colour = 0;
  ImVec2 centre() const {
    ImVec2 c(0.0f, 0.0f);
    for (const ImVec2& p : points) {
      c.x += p.x;
      c.y += p.y;
    }
    const float n = static_cast<float>(points.size());
    return ImVec2(c.x / n, c.y / n);
  }
};
struct Glyph {
  ImVec2 min, max;
  ImU32 colour = 0;
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

struct Primitives {
  std::vector<Segment> segments;  // four-vertex fans of untextured quads
  std::vector<Fill> fills;        // other untextured fans (triangles, discs, polygons)
  std::vector<Glyph> glyphs;

  std::vector<Segment> segments_of(ImU32 colour) const {
    std::vector<Segment> out;
    for (const Segment& s : segments)
      if (s.colour == colour) out.push_back(s);
    return out;
  }
  std::vector<Fill> fills_of(ImU32 colour) const {
    std::vector<Fill> out;
    for (const Fill& f : fills)
      if (f.colour == colour) out.push_back(f);
    return out;
  }
  std::vector<Glyph> glyphs_of(ImU32 colour) const {
    std::vector<Glyph> out;
    for (const Glyph& g : glyphs)
      if (g.colour == colour) out.push_back(g);
    return out;
  }
};

inline float distance(ImVec2 a, ImVec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

inline Primitives read_primitives(const std::vector<zem_gui::RecordedDrawList>& lists) {
  Primitives out;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (const auto& list : lists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      const auto index = [&](unsigned i) {
        return list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset;
      };
      unsigned t = 0;
      while (t + 2 < cmd.ElemCount) {
        // One fan: triangles (a, b, b + 1), (a, b + 1, b + 2), ...
        const unsigned a = index(t);
        std::vector<unsigned> fan{a, index(t + 1), index(t + 2)};
        unsigned next = t + 3;
        while (next + 2 < cmd.ElemCount && index(next) == a && index(next + 1) == fan.back() &&
               index(next + 2) == fan.back() + 1) {
          fan.push_back(index(next + 2));
          next += 3;
        }
        const ImDrawVert& first = list->VtxBuffer[static_cast<int>(a)];
        const bool textured = first.uv.x != white.x || first.uv.y != white.y;
        if (textured && fan.size() == 4) {
          const ImDrawVert& v2 = list->VtxBuffer[static_cast<int>(fan[2])];
          out.glyphs.push_back({first.pos, v2.pos, first.col});
        } else if (!textured && fan.size() == 4) {
          const ImVec2 p0 = list->VtxBuffer[static_cast<int>(fan[0])].pos;
          const ImVec2 p1 = list->VtxBuffer[static_cast<int>(fan[1])].pos;
          const ImVec2 p2 = list->VtxBuffer[static_cast<int>(fan[2])].pos;
          const ImVec2 p3 = list->VtxBuffer[static_cast<int>(fan[3])].pos;
          out.segments.push_back({ImVec2((p0.x + p3.x) * 0.5f, (p0.y + p3.y) * 0.5f),
                                  ImVec2((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f), distance(p0, p3), first.col});
        } else if (!textured) {
          Fill fill{{}, first.col};
          for (unsigned i : fan) fill.points.push_back(list->VtxBuffer[static_cast<int>(i)].pos);
          out.fills.push_back(std::move(fill));
        }
        t = next;
      }
    }
  }
  return out;
}

// Whether a frame drew the glyph of `c` (a character in the GUI's code
// space) from any of the atlas's fonts, known by the atlas corners of its
// quad.
inline bool drew_glyph(const std::vector<zem_gui::RecordedDrawList>& lists, ImWchar c) {
  const auto drew_corner = [&](ImVec2 uv) {
    for (const auto& list : lists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.uv.x == uv.x && v.uv.y == uv.y) return true;
    return false;
  };
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    if (g && g->Visible && drew_corner(ImVec2(g->U0, g->V0)) && drew_corner(ImVec2(g->U1, g->V1))) return true;
  }
  return false;
}

// Whether a frame drew the replacement character, which stands for text the
// fonts could not show.
inline bool drew_replacement(const std::vector<zem_gui::RecordedDrawList>& lists) { return drew_glyph(lists, 0xFFFD); }

// A run of text drawn in one colour and font along one line, as a reader
// takes it in: characters known by the atlas corners of their glyph quads,
// a gap as wide as a space read as one space, a wider gap or another colour
// or font starting a new run.
struct TextRun {
  std::string text;  // UTF-8, pictographs turned back from the GUI's code space
  ImU32 colour = 0;
  ImRect rect;
  const ImFont* font = nullptr;  // the baked font its glyphs come from
  float size = 0.0f;             // points: the baked size scaled as drawn
};

// The runs drawn inside `area`, line by line from the top, each line from
// the left. A gap wider than `word_gap` points is a space; one wider than
// `item_gap` ends the run.
inline std::vector<TextRun> read_text_runs(const std::vector<zem_gui::RecordedDrawList>& lists, const ImRect& area,
                                           float word_gap = 2.0f, float item_gap = 5.0f) {
  struct Placed {
    ImWchar c;
    ImRect rect;
    ImU32 colour;
    const ImFont* font;
    float size;
  };
  struct Found {
    const ImFont* font;
    const ImFontGlyph* glyph;
  };
  const auto find_glyph = [](ImVec2 uv0, ImVec2 uv1) -> std::optional<Found> {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
      for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible && g.U0 == uv0.x && g.V0 == uv0.y && g.U1 == uv1.x && g.V1 == uv1.y) return Found{font, &g};
    return std::nullopt;
  };
  std::vector<Placed> placed;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (const auto& list : lists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned t = 0; t + 5 < cmd.ElemCount; t += 6) {
        // A glyph: two triangles (a, a + 1, a + 2) and (a, a + 2, a + 3).
        const auto index = [&](unsigned i) {
          return list->IdxBuffer[static_cast<int>(cmd.IdxOffset + t + i)] + cmd.VtxOffset;
        };
        const unsigned a = index(0);
        if (index(1) != a + 1 || index(2) != a + 2 || index(3) != a || index(4) != a + 2 || index(5) != a + 3) continue;
        const ImDrawVert& v0 = list->VtxBuffer[static_cast<int>(a)];
        const ImDrawVert& v2 = list->VtxBuffer[static_cast<int>(a + 2)];
        if (v0.uv.x == white.x && v0.uv.y == white.y) continue;
        const ImRect rect(v0.pos, v2.pos);
        if (!area.Contains(rect.GetCenter())) continue;
        const auto found = find_glyph(v0.uv, v2.uv);
        if (!found) continue;
        const float baked_height = found->glyph->Y1 - found->glyph->Y0;
        const float size = baked_height > 0.0f ? found->font->FontSize * rect.GetHeight() / baked_height : 0.0f;
        placed.push_back({static_cast<ImWchar>(found->glyph->Codepoint), rect, v0.col, found->font, size});
      }
    }
  }
  // Lines: glyphs that overlap the line's extent so far in height (a full
  // stop sits low, a quote high, both on the line).
  std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) { return x.rect.Min.y < y.rect.Min.y; });
  std::vector<std::vector<Placed>> lines;
  float line_bottom = 0.0f;
  for (const Placed& p : placed) {
    if (lines.empty() || p.rect.Min.y >= line_bottom) {
      lines.emplace_back();
      line_bottom = p.rect.Max.y;
    }
    line_bottom = std::max(line_bottom, p.rect.Max.y);
    lines.back().push_back(p);
  }
  std::vector<TextRun> runs;
  for (std::vector<Placed>& line : lines) {
    std::sort(line.begin(), line.end(), [](const Placed& x, const Placed& y) { return x.rect.Min.x < y.rect.Min.x; });
    std::string gui;  // the current run in the GUI's code space
    const auto finish = [&] {
      if (!runs.empty() && !gui.empty()) runs.back().text = zem_gui::from_gui_text(gui);
      gui.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Placed& p = line[i];
      const float gap = i == 0 ? 0.0f : p.rect.Min.x - line[i - 1].rect.Max.x;
      if (i == 0 || gap > item_gap || p.colour != line[i - 1].colour || p.font != line[i - 1].font) {
        finish();
        runs.push_back({{}, p.colour, p.rect, p.font, p.size});
      } else if (gap > word_gap) {
        gui += ' ';
      }
      runs.back().rect.Add(p.rect);
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, p.c);
      gui += utf8;
    }
    finish();
  }
  return runs;
}

}  // namespace zem_editor::testing
