// libFuzzer target: any bytes are read as exporter output lines, as a
// hook.toml, and as a configuration schema validated against settings read
// from the same bytes; the rules and the secret masking run on whatever
// reads. Any crash, sanitizer report or hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zem_hook/manifest.hpp"
#include "zem_hook/protocol.hpp"
#include "zem_hook/schema.hpp"
#include "zem_toml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> secrets = {std::string(text.substr(0, 6))};
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    zem_hook::Event event = zem_hook::parse_event_line(text.substr(start, end - start));
    if (const auto* log = std::get_if<zem_hook::Event::Log>(&event)) (void)zem_hook::redact_secrets(log->line, secrets);
    start = end + 1;
  }

  if (auto manifest = zem_hook::parse_hook_manifest(text)) {
    (void)zem_hook::check_hook_manifest(*manifest);
    if (manifest->export_) (void)zem_hook::export_program_for_target(*manifest->export_, "windows-x86_64");
  }

  auto schema = zem_hook::load_config_schema(text);
  auto settings = zem_toml::parse(text);
  if (schema && settings) (void)zem_hook::validate_config_values(*schema, settings->table());
  return 0;
}
