// Game save data: one key/value store per game, kept in the resource
// SaveData and mirrored in one JSON file that is read on the first Save
// call and rewritten whole after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zem_json/value.hpp"
#include "zem_resource/resources.hpp"

namespace zem_script::save {

struct SaveData {
  static constexpr std::string_view kTypeName = "zem_script::save::SaveData";
  std::optional<std::filesystem::path> path;  // none when no file can be named
  zem_json::Object values;                    // keys in byte order
  bool loaded = false;
  // The keys this process set or deleted since its last write, and the
  // file's bytes as this process last read or wrote them: a write that
  // finds other bytes there lays these changes over what that file holds.
  // (Bytes, not a stat stamp: inode numbers are reused and modification
  // times are coarser than two quick writers.)
  std::set<std::string, std::less<>> changed;
  std::optional<std::string> known_text;
  // The file was there but did not read; it is moved aside, not
  // overwritten, before the next write.
  bool unreadable = false;
};

// Deepest nesting the file may hold; the top-level object is the first level.
inline constexpr int kMaxSaveDepth = 127;

// The file name for a project folder: every character that is neither a
// letter or digit nor "-" becomes "_", then ".json" ("My Game!" gives
// "My_Game_.json").
std::string save_file_name(std::string_view folder_name);

// ZEM_SAVE_FILE as it is; else Zem/saves/<name>.json under XDG_DATA_HOME,
// else under HOME's .local/share. The name comes from the project folder;
// an exported game (folder "game") is named after the title in its
// zem.project, so exported games don't share one file.
std::optional<std::filesystem::path> save_file_path(const zem_resource::Resources* resources);

// The file's text: two-space indentation, keys in byte order, floats in
// their shortest form with a fraction or an exponent, no final newline.
std::string save_file_text(const zem_json::Object& values);

// The entries of a save file; none when it is not UTF-8, not one object,
// nested deeper than kMaxSaveDepth or not JSON at all.
std::optional<zem_json::Object> parse_save_file(std::string_view text);

}  // namespace zem_script::save
