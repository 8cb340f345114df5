/*
 * Keeps the sign-in token in a file between runs. Saving and loading both go through
 * is_orvo_token, so text of another form is neither written nor handed back. Loading reports every
 * failure as no token, while saving and removing return the reason.
 */
#include "zem_orvo/token.hpp"

#include <system_error>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"

namespace zem_orvo {

std::filesystem::path orvo_token_path(const std::filesystem::path& settings_folder) {
  return settings_folder / "orvo_token";
}

bool is_orvo_token(std::string_view text) {
  if (text.size() != kOrvoTokenLength) return false;
  // It goes into an Authorization header: no blanks, no control bytes.
  for (char c : text) {
    // Bytes above 127 fail too: they are negative where char is signed and above '~' where it is
    // not.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::optional<std::string> load_orvo_token(const std::filesystem::path& token_file) {
  std::string text;
  // A token is 44 characters; anything far longer is not one.
  if (zem::fs::read_file_into(token_file, text, 4096) != 0) return std::nullopt;
  const std::string_view trimmed = zem::text::trim_white_space(text);
  if (!is_orvo_token(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

zem::Result<void> save_orvo_token(const std::filesystem::path& token_file, std::string_view token) {
  // The text is never part of a message.
  if (!is_orvo_token(token)) return std::unexpected(zem::Error("the sign-in token has an unexpected form"));
  std::error_code ec;
  // A bare file name has no parent, and creating an empty path would fail.
  if (token_file.has_parent_path()) {
    std::filesystem::create_directories(token_file.parent_path(), ec);
    if (ec)
      return std::unexpected(zem::Error::format("creating {}: {}", token_file.parent_path().string(), ec.message()));
  }
  // Reached only once the form is checked and the folder exists.
  return zem::fs::write_atomic(token_file, token, zem::fs::WriteOptions{0600});
}

zem::Result<void> remove_orvo_token(const std::filesystem::path& token_file) {
  std::error_code ec;
  std::filesystem::remove(token_file, ec);
  if (ec) return std::unexpected(zem::Error::format("removing {}: {}", token_file.string(), ec.message()));
  return {};
}

}  // namespace zem_orvo
