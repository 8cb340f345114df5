// Immutable, reference-counted UTF-8 text shared between tokens' consumers:
// the syntax tree, the interpreter's tables and values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zem_x {

class SharedText {
public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  explicit SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty(); }
  std::string_view view() const { return str(); }
  operator std::string_view() const { return view(); }
  bool empty_text() const { return str().empty(); }
  // True when both share the same storage (not just the same bytes).
  bool same_storage(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }

private:
  static const std::string& empty() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace zem_x
