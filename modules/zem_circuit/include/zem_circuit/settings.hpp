// Circuit settings: the project's circuits.settings.toml and the
// machine-local secret file, reading and writing one Circuit's values
// across them, and the initial values of declared fields.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_json/value.hpp"
#include "zem_toml/value.hpp"

namespace zem_circuit {

using SettingValues = std::map<std::string, zem_json::Value, std::less<>>;

inline constexpr std::string_view kProjectSettingsComment =
    "# Circuit settings for this project (Project menu \u2192 each Circuit). Commit it with the project.\n";
inline constexpr std::string_view kSecretSettingsComment =
    "# Secret Circuit settings for one project on this machine. Never commit or ship this.\n";

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// <settings>/circuit-secrets/<first 16 hex digits of the path's SHA-256>.toml
std::filesystem::path circuit_secrets_path(const std::filesystem::path& settings_dir,
                                           const std::filesystem::path& project);

zem::Result<SettingValues> read_circuit_settings(const std::filesystem::path& project,
                                                 const std::optional<std::filesystem::path>& secret_path,
                                                 const Manifest& manifest);
// A null value clears its key; a value TOML cannot hold fails the save.
zem::Result<void> write_circuit_settings(const std::filesystem::path& project,
                                         const std::optional<std::filesystem::path>& secret_path,
                                         const Manifest& manifest, const SettingValues& values);

zem_json::Value config_field_default(const ConfigField& field);
SettingValues default_component_values(const std::vector<NamedField>& fields);

// A JSON value as TOML; fails for null (anywhere) and integers above i64.
zem::Result<zem_toml::Value> json_value_to_toml(const zem_json::Value& v);

// A settings file as a table (missing: empty; unreadable: the error;
// damaged: "{} is damaged" over the report).
zem::Result<zem_toml::Table> read_toml_table_file(const std::filesystem::path& path);
// Replaces the file atomically (zem::fs::write_atomic) with the comment line
// and the table. `owner_only` keeps the file 0600 and the folders it
// creates 0700. With `inside` set (the project of a project's file), the
// write keeps to that folder's inside rule.
zem::Result<void> write_toml_table_file(const std::filesystem::path& path, const zem_toml::Table& table,
                                        std::string_view comment, bool owner_only,
                                        const std::filesystem::path& inside = {});
// The text of a settings document (tables and keys in byte order).
std::string settings_text(const zem_toml::Table& table);

}  // namespace zem_circuit
