#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zem_gui/context.hpp"
#include "zem_gui/fonts.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_gui {
namespace {

const ImVec2 kHeadlessScreen{640.0f, 480.0f};

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

TEST(GuiText, PictographsTravelAsPrivateUseAndBack) {
  struct Case {
    std::string in;
    std::string gui;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Boss \xF0\x9F\x91\xBE", "Boss \xEE\x91\xBE"},                    // U+1F47E -> U+E47E
      {"\xF0\x9F\x91\xA5\xF0\x9F\x93\xA4", "\xEE\x91\xA5\xEE\x93\xA4"},  // 👥📤
      {"\xF0\x9D\x94\xB8", "\xEF\xBF\xBD"},                              // U+1D538, not a pictograph: U+FFFD
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_gui_text(c.in), c.gui) << c.in;
  }
  EXPECT_EQ(from_gui_text(to_gui_text("Boss \xF0\x9F\x91\xBE!")), "Boss \xF0\x9F\x91\xBE!");
}

// The glyphs a frame drew, known by the atlas corners of their quads.
struct DrawnGlyphs {
  std::vector<ImVec2> corners;
  explicit DrawnGlyphs(const Context& context) {
    for (const auto& list : context.record())
      for (const ImDrawVert& v : list->VtxBuffer) corners.push_back(v.uv);
  }
  bool has(ImVec2 uv) const {
    return std::any_of(corners.begin(), corners.end(), [&](ImVec2 c) { return same(c, uv); });
  }
  bool drew(const ImFontGlyph* glyph) const {
    return glyph && has(ImVec2(glyph->U0, glyph->V0)) && has(ImVec2(glyph->U1, glyph->V1));
  }
};

TEST(GuiText, EveryKindOfLabelDrawsItsPictographsUnchanged) {
  Context context;
  const ImFont* font = context.font(context.styles.body);
  const ImFontGlyph* replacement = font->FindGlyphNoFallback(0xFFFD);
  const ImFontGlyph* outbox = font->FindGlyphNoFallback(static_cast<ImWchar>(to_gui_char(U'\U0001F4E4')));
  ASSERT_NE(replacement, nullptr);
  ASSERT_NE(outbox, nullptr);
  const char* const label = "\xF0\x9F\x93\xA4 Export";
  struct Case {
    const char* what;
    std::function<void()> draw;
  };
  const Case cases[] = {
      {"text", [&] { ImGui::TextUnformatted(label); }},
      {"wrapped text", [&] { ImGui::TextWrapped("%s", label); }},
      {"button", [&] { ImGui::Button(label); }},
      {"selectable", [&] { ImGui::Selectable(label); }},
      {"check box",
       [&] {
         bool on = true;
         ImGui::Checkbox(label, &on);
       }},
      {"tooltip", [&] { ImGui::SetTooltip("%s", label); }},
      // The variation selector that often follows a pictograph draws nothing.
      {"variation selector", [] { ImGui::TextUnformatted("\xF0\x9F\x93\xA4\xEF\xB8\x8F Export"); }},
  };
  context.pointer_moved(ImVec2(300.0f, 300.0f));
  for (const Case& c : cases) {
    // A tooltip shows from the frame after it was asked for.
    run_frame(context, kHeadlessScreen, c.draw);
    run_frame(context, kHeadlessScreen, c.draw);
    const DrawnGlyphs drawn(context);
    EXPECT_TRUE(drawn.drew(outbox)) << c.what;
    EXPECT_FALSE(drawn.drew(replacement)) << c.what;
  }
  // Measured as drawn, so that frames and rows fit the label.
  run_frame(context, kHeadlessScreen,
            [&] { EXPECT_EQ(ImGui::CalcTextSize(label).x, ImGui::CalcTextSize(to_gui_text(label).c_str()).x); });
  // Other characters beyond the first plane still show as the replacement.
  run_frame(context, kHeadlessScreen, [] { ImGui::TextUnformatted("\xF0\x9D\x94\xB8"); });
  EXPECT_TRUE(DrawnGlyphs(context).drew(replacement));
}

TEST(GuiFonts, TheSharedAtlasHasTheFamiliesAndThePictographs) {
  auto fonts = FontSet::shared();
  ASSERT_EQ(fonts, FontSet::shared());
  EXPECT_EQ(fonts->baked_sizes(Family::SemiBold), (std::vector<float>{11.5f, 20.0f}));
  EXPECT_EQ(fonts->font(Family::SemiBold, 20.0f)->FontSize, 20.0f);
  EXPECT_EQ(fonts->font(Family::Proportional, 13.0f)->FontSize, 13.5f);  // the next larger
  EXPECT_EQ(fonts->font(Family::Proportional, 40.0f)->FontSize, 18.0f);  // the largest
  EXPECT_STREQ(fonts->font(Family::Medium, 13.0f)->ConfigData[0].Name, "Inter Medium");
  EXPECT_STREQ(fonts->font(Family::Monospace, 13.0f)->ConfigData[0].Name, "JetBrains Mono");
  // The five pictographs of the editor's panels have glyphs of their own,
  // not the replacement glyph.
  for (char32_t c : {U'\U0001F465', U'\U0001F4E4', U'\U0001F5BC', U'\U0001F524', U'\U0001F4C4'}) {
    EXPECT_TRUE(fonts->has_pictograph(c)) << std::hex << static_cast<std::uint32_t>(c);
    const ImFont* font = fonts->font(Family::Proportional, 13.5f);
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(to_gui_char(c)));
    ASSERT_NE(glyph, nullptr);
    EXPECT_NE(glyph, font->FallbackGlyph);
    EXPECT_GT(glyph->X1 - glyph->X0, 4.0f);
  }
  // Fallback fonts fill in what Inter lacks (the bullet marker, arrows), and
  // the mathematical signs of the diagram's comparisons are baked.
  const ImFont* body = fonts->font(Family::Proportional, 13.5f);
  for (ImWchar c : {ImWchar(0x25CF), ImWchar(0x2197), ImWchar(0x2714), ImWchar(0x2212), ImWchar(0x2264),
                    ImWchar(0x221E), ImWchar(0x27F3)}) {
    EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  ASSERT_EQ(fonts->pixels().size(), static_cast<std::size_t>(fonts->width()) * fonts->height() * 4);
}

// Types into a field and returns its text after a few frames.
struct FieldScript {
  Context context;
  std::string text;

  void frame() {
    run_frame(context, kHeadlessScreen, [&] { input_text("##field", text, 300.0f); });
  }
  void click_field() {
    frame();
    context.pointer_moved(ImVec2(40.0f, 18.0f));
    frame();
    context.pointer_button(0, true);
    frame();
    context.pointer_button(0, false);
    frame();
  }
};

TEST(GuiInputText, AnEmojiSurvivesEditingAtTheEnd) {
  FieldScript s;
  s.text = "Boss \xF0\x9F\x91\xBE";
  s.click_field();
  s.context.key(Key::End, true);
  s.frame();
  s.context.key(Key::End, false);
  s.context.text_input("!");
  s.frame();
  s.frame();
  EXPECT_EQ(s.text, "Boss \xF0\x9F\x91\xBE!");
  // A typed pictograph arrives whole, and an accented letter too.
  s.context.text_input("\xF0\x9F\x93\x84 h\xC3\xA9llo");
  s.frame();
  EXPECT_EQ(s.text, "Boss \xF0\x9F\x91\xBE!\xF0\x9F\x93\x84 h\xC3\xA9llo");
  // Deleting one character removes the whole accented letter.
  s.context.key(Key::Backspace, true);
  s.frame();
  s.context.key(Key::Backspace, false);
  s.frame();
  EXPECT_EQ(s.text, "Boss \xF0\x9F\x91\xBE!\xF0\x9F\x93\x84 h\xC3\xA9ll");
}

TEST(GuiInputText, CopyAndPasteKeepPictographs) {
  FieldScript s;
  s.text = "\xF0\x9F\x91\xA5 team";
  s.click_field();
  s.context.modifiers(true, false, false, false);
  s.context.key(Key::A, true);
  s.frame();
  s.context.key(Key::A, false);
  s.context.key(Key::C, true);
  s.frame();
  s.context.key(Key::C, false);
  s.context.modifiers(false, false, false, false);
  s.frame();
  EXPECT_EQ(s.context.clipboard_text(), "\xF0\x9F\x91\xA5 team");
}

// Every kind of field gives back the user's bytes after an edit: the
// pictographs, the joiners of a family and a variation selector stay as they
// were, and nothing (no NUL, no U+FFFD) is added.
enum class FieldKind : std::uint8_t { OneLine, MultiLine, Script };

void draw_field(FieldKind kind, std::string& text) {
  switch (kind) {
    case FieldKind::OneLine:
      input_text("##field", text, 300.0f);
      break;
    case FieldKind::MultiLine:
      input_text("##field", text, 300.0f, "", 4);
      break;
    case FieldKind::Script:
      // As the script editor draws its field: Tab typed, no sideways scroll.
      input_text_multiline("##field", text, ImVec2(400.0f, 120.0f),
                           ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_NoHorizontalScroll);
      break;
  }
}

TEST(GuiInputText, EveryKindOfFieldKeepsTheBytesAroundAnEdit) {
  // "# 🎮 pad 👨‍👩‍👧 ❤️": a pictograph, a family joined by U+200D and a
  // heart with U+FE0F.
  const std::string line =
      "# \xF0\x9F\x8E\xAE pad \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
      "\xE2\x9D\xA4\xEF\xB8\x8F";
  const std::string script = line + "\nCREATE x\n";
  // What the GUI cannot hold: U+1D538, a flag of tag characters, a stray
  // byte and a private-use character of the user's own.
  const std::string odd =
      "a"
      "\xF0\x9D\x94\xB8"
      "b \xF0\x9F\x8F\xB4"
      "\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF"
      " \xFF"
      " \xEE\x80\x80";
  enum class Move : std::uint8_t { EndOfLine, EndOfText, Right };
  struct Case {
    const char* name;
    FieldKind kind;
    std::string text;
    Move move;
    int rights;  // characters passed from the start, for Move::Right
    std::string expected;
    bool erase = false;  // Backspace instead of typing "z"
  };
  const Case cases[] = {
      {"one line, end", FieldKind::OneLine, line, Move::EndOfLine, 0, line + "z"},
      {"one line, after the pictograph", FieldKind::OneLine, line, Move::Right, 3,
       "# \xF0\x9F\x8E\xAEz" + line.substr(6)},
      {"one line, inside the family", FieldKind::OneLine, line, Move::Right, 10,
       line.substr(0, 18) + "z" + line.substr(18)},
      {"multi-line, end of the first line", FieldKind::MultiLine, script, Move::EndOfLine, 0, line + "z\nCREATE x\n"},
      {"multi-line, end", FieldKind::MultiLine, script, Move::EndOfText, 0, script + "z"},
      {"multi-line, after the pictograph", FieldKind::MultiLine, script, Move::Right, 3,
       "# \xF0\x9F\x8E\xAEz" + script.substr(6)},
      {"script, end of the first line", FieldKind::Script, script, Move::EndOfLine, 0, line + "z\nCREATE x\n"},
      {"script, end", FieldKind::Script, script, Move::EndOfText, 0, script + "z"},
      {"script, between the heart and its selector", FieldKind::Script, script, Move::Right, 15,
       line.substr(0, 33) + "z" + line.substr(33) + "\nCREATE x\n"},
      {"one line, beside what the GUI cannot hold", FieldKind::OneLine, odd, Move::Right, 2,
       odd.substr(0, 5) + "z" + odd.substr(5)},
      {"one line, what the GUI cannot hold deleted", FieldKind::OneLine, odd, Move::Right, 2,
       odd.substr(0, 1) + odd.substr(5), true},
      {"script, after what the GUI cannot hold", FieldKind::Script, odd + "\n", Move::EndOfText, 0, odd + "\nz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    std::string text = c.text;
    const auto frame = [&] { run_frame(context, kHeadlessScreen, [&] { draw_field(c.kind, text); }); };
    const auto press = [&](Key key, bool ctrl = false) {
      context.modifiers(ctrl, false, false, false);
      context.key(key, true);
      frame();
      context.key(key, false);
      context.modifiers(false, false, false, false);
      frame();
    };
    frame();
    context.pointer_moved(ImVec2(40.0f, 18.0f));
    frame();
    context.pointer_button(0, true);
    frame();
    context.pointer_button(0, false);
    frame();
    press(Key::Home, true);
    switch (c.move) {
      case Move::EndOfLine:
        press(Key::End);
        break;
      case Move::EndOfText:
        press(Key::End, true);
        break;
      case Move::Right:
        for (int i = 0; i < c.rights; ++i) press(Key::Right);
        break;
    }
    EXPECT_EQ(text, c.text) << "moving the caret changes nothing";
    if (c.erase) {
      press(Key::Backspace);
    } else {
      context.text_input("z");
      frame();
      frame();
    }
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.size(), c.expected.size());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// A read-only field (a text preview) copies the bytes it shows, and what is
// typed at it changes nothing.
TEST(GuiInputText, AReadOnlyFieldCopiesItsPictographsAndTakesNoTyping) {
  Context context;
  const std::string shown =
      "# \xF0\x9F\x8E\xAE pad\n\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 \xE2\x9D\xA4\xEF\xB8\x8F\n";
  std::string text = shown;
  const auto frame = [&] {
    run_frame(context, kHeadlessScreen,
              [&] { input_text_multiline("##view", text, ImVec2(400.0f, 120.0f), ImGuiInputTextFlags_ReadOnly); });
  };
  frame();
  context.pointer_moved(ImVec2(40.0f, 18.0f));
  frame();
  context.pointer_button(0, true);
  frame();
  context.pointer_button(0, false);
  frame();
  context.text_input("z\xF0\x9F\x8E\xB2");
  frame();
  frame();
  EXPECT_EQ(text, shown);
  context.modifiers(true, false, false, false);
  for (Key key : {Key::A, Key::C}) {
    context.key(key, true);
    frame();
    context.key(key, false);
    frame();
  }
  context.modifiers(false, false, false, false);
  frame();
  EXPECT_EQ(context.clipboard_text(), shown);
  EXPECT_EQ(text, shown);
}

TEST(GuiRichText, WrapsAtSpacesAndKeepsSectionFormats) {
  Context context;
  RichText text;
  TextFormat plain;
  plain.size = 13.5f;
  TextFormat strong = plain;
  strong.family = Family::SemiBold;
  strong.color = IM_COL32(1, 2, 3, 255);
  text.append("one two ", plain);
  text.append("three", strong);
  text.append(" four", plain);
  ASSERT_EQ(text.sections.size(), 3u);
  EXPECT_EQ(text.section_text(1), "three");

  const TextLayout wide = layout_rich_text(context, text, 0.0f);
  EXPECT_EQ(wide.lines, 1u);
  const TextLayout narrow = layout_rich_text(context, text, wide.size.x * 0.6f);
  EXPECT_EQ(narrow.lines, 2u);
  EXPECT_LE(narrow.size.x, wide.size.x * 0.6f);
  // No run starts with the space it broke at, and the bold word is whole.
  for (const auto& run : narrow.runs) {
    if (run.pos.x == 0.0f) {
      EXPECT_NE(text.text[run.begin], ' ');
    }
    if (run.section == 1) {
      EXPECT_EQ(text.text.substr(run.begin, run.end - run.begin), "three");
    }
  }
  // A word longer than the width is broken rather than overflowing.
  RichText word;
  word.append("abcdefghijklmnopqrstuvwxyz", plain);
  const TextLayout broken = layout_rich_text(context, word, 40.0f);
  EXPECT_GT(broken.lines, 2u);
  EXPECT_LE(broken.size.x, 40.0f);
}

// A label lays out its first kMaxLaidOutChars characters and no more,
// whatever the text holds: a name megabytes long costs what a long line
// costs, and what is laid out is measured as before.
TEST(GuiRichText, ALabelLaysOutAtMostItsCap) {
  Context context;
  TextFormat plain;
  RichText capped;
  capped.append(std::string(kMaxLaidOutChars, 'a'), plain);
  RichText huge;
  huge.append(std::string(3 * kMaxLaidOutChars, 'a'), plain);
  huge.append(std::string(1000, 'b'), plain);  // a section entirely past the cap
  const TextLayout at_cap = layout_rich_text(context, capped, 0.0f);
  const TextLayout past = layout_rich_text(context, huge, 0.0f);
  ASSERT_FALSE(past.runs.empty());
  std::size_t laid_out = 0;
  for (const PlacedRun& run : past.runs) laid_out += run.end - run.begin;
  EXPECT_EQ(laid_out, kMaxLaidOutChars);
  EXPECT_EQ(past.size.x, at_cap.size.x);
  EXPECT_EQ(past.lines, 1u);

  // Wrapped, the cap holds the same way, and a short text after a huge one
  // lays out whole.
  const TextLayout wrapped = layout_rich_text(context, huge, 300.0f);
  laid_out = 0;
  for (const PlacedRun& run : wrapped.runs) laid_out += run.end - run.begin;
  EXPECT_EQ(laid_out, kMaxLaidOutChars);
  RichText small;
  small.append("small", plain);
  EXPECT_EQ(layout_rich_text(context, small, 0.0f).runs.back().end, 5u);
}

// The library's log of drawn text holds rich labels and buttons, line by
// line, as it holds its own labels; nothing is logged while it is off.
TEST(GuiRichText, DrawnTextJoinsTheLibrarysLog) {
  Context context;
  std::string logged;
  auto frame = [&](bool log) {
    run_frame(context, kHeadlessScreen, [&] {
      if (log) ImGui::LogToBuffer();
      RichText first;
      TextFormat plain;
      first.append("first ", plain);
      first.append("line", plain);
      rich_label(first);
      RichText second;
      second.append("second", plain);
      rich_button("##b", second, ButtonStyle{});
      ImGui::TextUnformatted("own label");
      if (log) {
        logged = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
      }
    });
  };
  frame(true);
  const std::size_t first = logged.find("first"), second = logged.find("second"), own = logged.find("own label");
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_NE(logged.find("line", first), std::string::npos) << logged;
  ASSERT_NE(second, std::string::npos) << logged;
  ASSERT_NE(own, std::string::npos) << logged;
  EXPECT_LT(first, second);
  EXPECT_NE(logged.substr(first, second - first).find('\n'), std::string::npos) << "one line each";
  EXPECT_FALSE(GImGui->LogEnabled);
  frame(false);
  EXPECT_FALSE(GImGui->LogEnabled);
}

TEST(GuiModal, EscapeAndAnOutsideClickCloseIt) {
  Context context;
  bool open = true;
  int drawn = 0;
  auto frame = [&] {
    run_frame(context, kHeadlessScreen,
              [&] { modal("Confirm", open, [&] { ++drawn, ImGui::TextUnformatted("Sure?"); }); });
  };
  // The click that opened it (pressed on the frame it appears) keeps it open.
  context.pointer_moved(ImVec2(5.0f, 5.0f));
  context.pointer_button(0, true);
  frame();
  context.pointer_button(0, false);
  frame();
  EXPECT_TRUE(open);
  EXPECT_EQ(drawn, 2);
  context.key(Key::Escape, true);
  frame();
  context.key(Key::Escape, false);
  EXPECT_FALSE(open);
  frame();
  EXPECT_EQ(drawn, 3);

  open = true;
  frame();
  frame();
  context.pointer_button(0, true);  // far outside the small modal
  frame();
  context.pointer_button(0, false);
  frame();
  EXPECT_FALSE(open);
}

// Escape closes the innermost open menu and nothing drawn after sees the
// press; a modal box under it stays, and closes on the next Escape by its
// own rule.
TEST(GuiMenus, EscapeClosesTheInnermostMenuAndGoesNoFurther) {
  Context context;
  bool modal_open = false;
  bool open_menu = false, open_submenu = false;
  bool menu_shown = false, submenu_shown = false, escape_seen = false;
  auto frame = [&] {
    run_frame(context, kHeadlessScreen, [&] {
      menu_shown = submenu_shown = false;
      escape_seen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                    std::ranges::any_of(context.input().events,
                                        [](const KeyEvent& e) { return e.key == NamedKey::Escape && e.pressed; });
      const auto menu = [&] {
        if (std::exchange(open_menu, false)) ImGui::OpenPopup("menu");
        if (!ImGui::BeginPopup("menu")) return;
        menu_shown = true;
        if (std::exchange(open_submenu, false)) ImGui::OpenPopup("submenu");
        if (ImGui::BeginPopup("submenu")) {
          submenu_shown = true;
          ImGui::TextUnformatted("inner");
          ImGui::EndPopup();
        }
        ImGui::EndPopup();
      };
      if (modal_open) {
        modal("Confirm", modal_open, menu);
      } else {
        menu();
      }
    });
  };
  const auto escape = [&] {
    context.key_event(
        KeyEvent{.key = NamedKey::Escape, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
    frame();
    const bool seen = escape_seen;
    context.key_event(
        KeyEvent{.key = NamedKey::Escape, .pressed = false, .repeat = false, .modifiers = {}, .scancode = -1});
    frame();
    return seen;
  };
  const auto settle = [&] {
    frame();
    frame();
  };

  open_menu = open_submenu = true;
  settle();
  ASSERT_TRUE(menu_shown && submenu_shown);
  EXPECT_FALSE(escape()) << "the press that closed a menu reached the frame";
  EXPECT_TRUE(menu_shown);
  EXPECT_FALSE(submenu_shown);
  EXPECT_FALSE(escape());
  EXPECT_FALSE(menu_shown);
  // With no menu open, Escape is the frame's as before.
  EXPECT_TRUE(escape());

  // A menu inside a modal box: the menu goes first, then the box.
  modal_open = true;
  settle();
  open_menu = true;
  settle();
  ASSERT_TRUE(menu_shown);
  EXPECT_FALSE(escape());
  EXPECT_FALSE(menu_shown);
  EXPECT_TRUE(modal_open);
  escape();
  EXPECT_FALSE(modal_open);
}

TEST(GuiDock, PanelSizesAreStoredAndForgotten) {
  Context context;
  ImRect centre;
  auto frame = [&] {
    run_frame(context, kHeadlessScreen, [&] {
      Dock dock(context, ImRect(0, 0, kHeadlessScreen.x, kHeadlessScreen.y));
      dock.take("header", Side::Top, 64.0f);
      dock.take("hierarchy", Side::Left, 200.0f, true, 100.0f, 400.0f);
      centre = dock.remaining();
    });
  };
  frame();
  EXPECT_TRUE(same(centre.Min, ImVec2(200.0f, 64.0f)));
  // Drag the left panel's edge 50 points to the right.
  context.pointer_moved(ImVec2(200.0f, 300.0f));
  frame();
  context.pointer_button(0, true);
  frame();
  context.pointer_moved(ImVec2(250.0f, 300.0f));
  frame();
  context.pointer_button(0, false);
  frame();
  EXPECT_EQ(centre.Min.x, 250.0f);
  forget_panel_size(context, "hierarchy");
  frame();
  EXPECT_EQ(centre.Min.x, 200.0f);
}

TEST(GuiDock, APanelSlidesInAndOutWithItsFlag) {
  Context context;
  bool shown = true;
  std::optional<Dock::Sliding> panel;
  ImRect centre;
  auto frame = [&](float delta) {
    run_frame(
        context, kHeadlessScreen,
        [&] {
          Dock dock(context, ImRect(0, 0, kHeadlessScreen.x, kHeadlessScreen.y));
          panel = dock.take_sliding("hierarchy", Side::Left, shown, 240.0f, true, 100.0f, 400.0f);
          centre = dock.remaining();
        },
        delta);
  };
  const float quarter = kPanelSlideSeconds / 4.0f;
  struct Step {
    bool shown;
    float delta;
    std::optional<float> width;  // none: the panel is not there
    bool settled;
    bool repaint;
  };
  // A panel first seen shown is out at once; hiding and showing it again
  // move it a quarter of the way each quarter of the slide time.
  const Step steps[] = {
      {true, quarter, 240.0f, true, false},  {false, quarter, 180.0f, false, true},
      {false, quarter, 120.0f, false, true}, {true, quarter, 180.0f, false, true},
      {false, quarter, 120.0f, false, true}, {false, kPanelSlideSeconds, std::nullopt, false, false},
      {true, quarter, 60.0f, false, true},   {true, kPanelSlideSeconds, 240.0f, true, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    shown = s.shown;
    (void)context.take_repaint();
    frame(s.delta);
    ASSERT_EQ(panel.has_value(), s.width.has_value());
    if (panel) {
      EXPECT_NEAR(panel->rect.GetWidth(), *s.width, 0.01f);
      EXPECT_EQ(panel->settled, s.settled);
    }
    EXPECT_NEAR(centre.Min.x, s.width.value_or(0.0f), 0.01f);
    EXPECT_EQ(context.take_repaint().has_value(), s.repaint);
  }
}

TEST(GuiDock, APanelFirstSeenHiddenStaysAway) {
  Context context;
  std::optional<Dock::Sliding> panel = Dock::Sliding{};
  run_frame(context, kHeadlessScreen, [&] {
    Dock dock(context, ImRect(0, 0, kHeadlessScreen.x, kHeadlessScreen.y));
    panel = dock.take_sliding("inspector", Side::Right, false, 300.0f);
  });
  EXPECT_FALSE(panel);
}

TEST(GuiMarks, AWidgetMarkLastsOneFrame) {
  Context context;
  run_frame(context, kHeadlessScreen, [&] { mark_widget(context, "header_save", ImRect(1, 2, 3, 4)); });
  ASSERT_EQ(context.marks().count(mark_id("header_save")), 1u);
  EXPECT_TRUE(same(context.marks().at(mark_id("header_save")).Max, ImVec2(3, 4)));
  run_frame(context, kHeadlessScreen, [] {});
  EXPECT_TRUE(context.marks().empty());
}

TEST(GuiTextures, UploadAndFreeListsReachTheRenderer) {
  Context context;
  ImTextureID a = context.add_texture("a", 1, 1, {1, 2, 3, 4}, true);
  ImTextureID b = context.add_texture("b", 1, 1, {1, 2, 3, 4}, false);
  EXPECT_NE(a, b);
  EXPECT_NE(a, kAtlasTexture);
  context.free_texture(b);  // never uploaded: dropped from the upload list
  auto uploads = context.take_uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "a");
  EXPECT_TRUE(context.take_frees().empty());
  context.free_texture(a);
  EXPECT_EQ(context.take_frees(), std::vector<ImTextureID>{a});
  EXPECT_EQ(context.live_textures(), 0u);
}

TEST(GuiFrame, TheFrameIsDrawnBeneathItsContentsWithAShadow) {
  Context context;
  FrameStyle style;
  style.fill = IM_COL32(10, 20, 30, 255);
  style.inner = Margin::all(8.0f);
  style.corners = Corners::all(6.0f);
  style.shadow = Shadow{ImVec2(0, 4), 16.0f, 0.0f, IM_COL32(0, 0, 0, 90)};
  run_frame(context, kHeadlessScreen, [&] { frame(style, [] { ImGui::TextUnformatted("inside"); }); });
  auto lists = context.record();
  ASSERT_FALSE(lists.empty());
  const ImDrawList& list = *lists.back();
  // In drawing order (the index buffer) after the window's own background
  // come the shadow's triangles (black, translucent), then the fill, then
  // the text's (white).
  std::vector<ImU32> colors;
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
      colors.push_back(list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].col);
  auto first = [&](auto pred) {
    for (std::size_t i = 0; i < colors.size(); ++i)
      if (pred(colors[i])) return static_cast<int>(i);
    return -1;
  };
  const int first_shadow = first(
      [](ImU32 c) { return (c & 0x00FFFFFFu) == 0u && (c >> IM_COL32_A_SHIFT) > 0 && (c >> IM_COL32_A_SHIFT) < 90; });
  const int first_fill = first([](ImU32 c) { return c == IM_COL32(10, 20, 30, 255); });
  const int first_text = first([](ImU32 c) { return c == IM_COL32(255, 255, 255, 255); });
  ASSERT_GE(first_shadow, 0);
  ASSERT_GE(first_fill, 0);
  ASSERT_GE(first_text, 0);
  EXPECT_LT(first_shadow, first_fill);
  EXPECT_LT(first_fill, first_text);
}

}  // namespace
}  // namespace zem_gui

namespace zem_gui {
namespace {

TEST(GuiRepaint, InputAsksForAFrameAndAFocusedFieldForItsCaret) {
  Context context;
  EXPECT_EQ(context.take_repaint(), std::nullopt);
  context.pointer_moved(ImVec2(1, 1));
  EXPECT_EQ(context.take_repaint(), 0.0);
  EXPECT_EQ(context.take_repaint(), std::nullopt);
  context.request_repaint(2.0);
  context.request_repaint(0.25);
  context.request_repaint(1.0);
  EXPECT_EQ(context.take_repaint(), 0.25);

  std::string text = "abc";
  auto frame = [&] { run_frame(context, kHeadlessScreen, [&] { input_text("##f", text, 200.0f); }); };
  frame();
  (void)context.take_repaint();
  frame();
  EXPECT_EQ(context.take_repaint(), std::nullopt);  // nothing is happening
  context.pointer_moved(ImVec2(40, 18));
  context.pointer_button(0, true);
  frame();
  context.pointer_button(0, false);
  frame();
  (void)context.take_repaint();
  frame();
  EXPECT_EQ(context.take_repaint(), 0.5);  // the caret blinks
}

// A window drawn only on events: the frame that gives a field the keyboard
// is asked for at once, so the first letter typed after the field appeared
// reaches it.
TEST(GuiRepaint, AFieldGivenTheKeyboardGetsItsFrameAtOnce) {
  Context context;
  std::string text = "spinner";
  bool focus = true;
  auto frame = [&] {
    run_frame(context, kHeadlessScreen, [&] {
      if (std::exchange(focus, false)) focus_next_field();
      input_text("##name", text, 200.0f);
    });
  };
  frame();
  ASSERT_EQ(context.take_repaint(), 0.0) << "the field takes the keyboard in the next frame";
  frame();
  context.text_input("2");
  frame();
  frame();
  EXPECT_NE(text.find('2'), std::string::npos) << text;
}

TEST(GuiRows, RightToLeftRowsEndAtTheirEdge) {
  Context context;
  std::vector<ImRect> rects;
  run_frame(context, kHeadlessScreen, [&] {
    RightToLeftRow row(600.0f, 10.0f, 8.0f);
    for (float w : {40.0f, 60.0f}) {
      row.next(w);
      ImGui::Button("##b", ImVec2(w, 20.0f));
      rects.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
  });
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].Max.x, 600.0f);
  EXPECT_EQ(rects[0].Min.x, 560.0f);
  EXPECT_EQ(rects[1].Max.x, 552.0f);
  EXPECT_EQ(rects[1].Min.y, 10.0f);
}

TEST(GuiRichText, ItalicRunsSlantAndUnderlinesFollowTheRun) {
  Context context;
  RichText upright, slanted;
  TextFormat f;
  f.size = 13.5f;
  upright.append("I", f);
  f.italic = true;
  f.underline_width = 1.0f;
  f.underline_color = IM_COL32(9, 9, 9, 255);
  slanted.append("I", f);
  auto first_vertices = [&](const RichText& t) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    ContextScope scope(context);
    list._Data = ImGui::GetDrawListSharedData();
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(kAtlasTexture);
    draw_rich_text(&list, context, ImVec2(0, 0), t, layout_rich_text(context, t, 0.0f));
    std::vector<ImDrawVert> v(list.VtxBuffer.begin(), list.VtxBuffer.end());
    return v;
  };
  const auto a = first_vertices(upright);
  const auto b = first_vertices(slanted);
  ASSERT_GE(a.size(), 4u);
  ASSERT_GT(b.size(), a.size());  // the underline adds vertices
  // The glyph's top corners move right, its baseline stays.
  EXPECT_GT(b[0].pos.x, a[0].pos.x);
  bool underline = false;
  for (const auto& v : b) underline = underline || v.col == IM_COL32(9, 9, 9, 255);
  EXPECT_TRUE(underline);
}

}  // namespace
}  // namespace zem_gui

namespace zem_gui {
namespace {

TEST(GuiWindowShadows, AShadowIsDrawnFirstInEachWindowOutsideItsRect) {
  Context context;
  context.shadows.window = Shadow{ImVec2(0, 8), 28.0f, 0.0f, IM_COL32(0, 0, 0, 110)};
  context.begin_frame(kHeadlessScreen, 1.0f / 60.0f);
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(200, 100));
  ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("text");
  ImGui::End();
  ImDrawData* data = context.end_frame();
  ASSERT_NE(data, nullptr);
  const ImDrawList* list = nullptr;
  for (int i = 0; i < data->CmdListsCount; ++i)
    if (data->CmdLists[i]->VtxBuffer.Size > 0) list = data->CmdLists[i];
  ASSERT_NE(list, nullptr);
  const ImDrawCmd& first = list->CmdBuffer[0];
  // The first command is the shadow, clipped to the screen rather than to
  // the window, black and translucent, reaching below the window.
  EXPECT_EQ(first.ClipRect.x, 0.0f);
  EXPECT_EQ(first.ClipRect.w, kHeadlessScreen.y);
  float lowest = 0.0f;
  for (unsigned int i = first.IdxOffset; i < first.IdxOffset + first.ElemCount; ++i) {
    const ImDrawVert& v = list->VtxBuffer[static_cast<int>(first.VtxOffset + list->IdxBuffer[static_cast<int>(i)])];
    EXPECT_EQ(v.col & 0x00FFFFFFu, 0u);
    lowest = std::max(lowest, v.pos.y);
  }
  EXPECT_GT(lowest, 200.0f + 8.0f);
  // The window's own commands follow and still index their vertices.
  const ImDrawCmd& second = list->CmdBuffer[1];
  EXPECT_GE(second.VtxOffset, static_cast<unsigned int>(first.ElemCount > 0 ? 1 : 0));
  const ImDrawVert& bg =
      list->VtxBuffer[static_cast<int>(second.VtxOffset + list->IdxBuffer[static_cast<int>(second.IdxOffset)])];
  EXPECT_NE(bg.col & 0x00FFFFFFu, 0u);
}

}  // namespace
}  // namespace zem_gui
