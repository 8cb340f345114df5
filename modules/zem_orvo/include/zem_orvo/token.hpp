// The saved sign-in token: one file in the settings folder, owner-only, never
// logged or shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_orvo {

inline constexpr std::size_t kOrvoTokenLength = 44;

// The token file of a settings folder: "orvo_token" inside it.
std::filesystem::path orvo_token_path(const std::filesystem::path& settings_folder);

// Whether a text has the token's form: exactly 44 visible ASCII characters.
bool is_orvo_token(std::string_view text);

// The file's text with leading and trailing white space removed, when that
// has the token's form; none when the file is missing, unreadable or of
// another form.
std::optional<std::string> load_orvo_token(const std::filesystem::path& token_file);

// Replaces the token file atomically with the token, owner read and write
// only (0600), creating the folder when needed. A text of another form is
// refused.
zem::Result<void> save_orvo_token(const std::filesystem::path& token_file, std::string_view token);

// Removes the token file (sign-out); a missing file is no failure.
zem::Result<void> remove_orvo_token(const std::filesystem::path& token_file);

}  // namespace zem_orvo
