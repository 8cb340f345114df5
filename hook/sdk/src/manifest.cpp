// Reading `hook.toml` into the manifest records.
#include "zem_hook/manifest.hpp"

#include <array>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_hook/records.hpp"
#include "zem_toml/described.hpp"
#include "zem_toml/read.hpp"

#include "names.hpp"
#include "toml_enum.hpp"

namespace zem_hook {
namespace {

using detail::kPublishingModes;
constexpr std::array<std::string_view, 5> kModeLabels = {"official API", "official tool", "prepared locally",
                                                         "you finish it on the platform's site", "not supported"};

}  // namespace

std::string_view publishing_mode_name(PublishingMode mode) { return kPublishingModes[static_cast<std::size_t>(mode)]; }
std::string_view publishing_mode_label(PublishingMode mode) { return kModeLabels[static_cast<std::size_t>(mode)]; }

zem::Result<PublishingMode> publishing_mode_from_name(std::string_view name) {
  return detail::enum_from_name<PublishingMode>(name, kPublishingModes);
}

const std::string& Permission::id() const {
  if (const auto* d = std::get_if<Detailed>(&value)) return d->id;
  return std::get<std::string>(value);
}

}  // namespace zem_hook

// Readers for the values that are not records: a publishing mode by name and
// a permission in either of its forms.
namespace zem_toml {

template <>
struct Reader<zem_hook::PublishingMode> {
  static Read<zem_hook::PublishingMode> read(const Value& v) {
    return zem_hook::detail::read_enum<zem_hook::PublishingMode>(v, zem_hook::detail::kPublishingModes);
  }
};

template <>
struct Reader<zem_hook::Permission> {
  static Read<zem_hook::Permission> read(const Value& v);
};

}  // namespace zem_toml

namespace zem_hook {

zem::Result<HookManifest> parse_hook_manifest(std::string_view text) {
  auto doc = zem_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error(text).context("hook.toml"));
  auto manifest = zem_toml::read<HookManifest>(doc->root);
  if (!manifest) return std::unexpected(manifest.error().to_error(doc->text).context("hook.toml"));
  return std::move(*manifest);
}

zem::Result<HookManifest> load_hook_manifest(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "hook.toml";
  auto text = zem::fs::read_text(path);
  if (!text) return zem::fail(std::move(text));
  if (zem::text::invalid_utf8_at(*text))
    return std::unexpected(zem::Error("stream did not contain valid UTF-8").context("reading " + path.string()));
  return parse_hook_manifest(*text);
}

}  // namespace zem_hook

namespace zem_toml {

// A string is the plain form; a table that reads as a detailed entry is the
// other; why a table did not fit is not reported.
Read<zem_hook::Permission> Reader<zem_hook::Permission>::read(const Value& v) {
  if (const std::string* s = v.string()) return zem_hook::Permission::plain(*s);
  if (v.table()) {
    if (auto d = described_record<zem_hook::Permission::Detailed>().read(v))
      return zem_hook::Permission::detailed(std::move(*d));
  }
  return std::unexpected(TomlError("data did not match any variant of untagged enum Permission", v.span()));
}

}  // namespace zem_toml

namespace zem_hook {

std::optional<std::filesystem::path> hook_install_dir() {
  auto dir = zem::fs::settings_dir();
  if (!dir) return std::nullopt;
  return *dir / "hook";
}

}  // namespace zem_hook
