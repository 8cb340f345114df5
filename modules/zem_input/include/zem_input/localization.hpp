// The locale the game runs in. Inserted by the engine assembly; the texts
// table stays empty until a module fills it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zem_input {

struct Localization {
  static constexpr std::string_view kTypeName = "zem_input::Localization";
  std::string locale;
  std::string fallback_locale = "en-US";
  std::map<std::string, std::string, std::less<>> texts;
  friend bool operator==(const Localization&, const Localization&) = default;
};

}  // namespace zem_input
