// libFuzzer target: any bytes as circuit.toml, as circuits.lock and as a
// manifest in JSON, and as every registry reply and receipt. Whatever reads must write and read back equal; any
// crash or sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zem_circuit/lock.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_toml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zem_circuit;

  if (auto m = parse_manifest(text)) {
    std::string json;
    write_manifest_json(*m, json);
    auto back = manifest_from_json(json);
    if (!back || !(*back == *m)) std::abort();
  }
  if (auto m = manifest_from_json(text)) {
    std::string json;
    write_manifest_json(*m, json);
    (void)manifest_from_json(json);
  }
  if (auto lock = read_lock_toml_str(text)) {
    auto back = read_lock_toml_str(lock_text(*lock));
    if (!back || back->circuit.size() != lock->circuit.size()) std::abort();
  }
  (void)circuit_enabled_in_lock(text, "zem.sky");
  if (auto doc = zem_toml::parse(text)) {
    auto again = zem_toml::parse(settings_text(doc->table()));
    if (!again) std::abort();
  }
  // Registry replies: a release body and a receipt that read must write
  // and read back equal.
  (void)read_circuit_page_slice(text);
  (void)read_hook_page_slice(text);
  (void)read_hook_releases_slice(text);
  (void)read_error_body_json(text);
  (void)read_created_job_json(text);
  (void)json_value_from_str(text);
  if (auto releases = read_circuit_releases_slice(text)) {
    for (const Release& r : *releases) {
      std::string body;
      write_release_manifest_json(r.release, body);
      zem_json::Reader reader(body);
      ReleaseManifest back;
      if (!read_release_manifest(reader, back) || !(back == r.release)) std::abort();
    }
  }
  if (auto receipt = read_native_receipt_json(text)) {
    std::string again;
    write_native_receipt_json(*receipt, again);
    auto back = read_native_receipt_json(again);
    if (!back || !(*back == *receipt)) std::abort();
  }
  if (auto receipt = read_hook_receipt_json(text)) {
    auto back = read_hook_receipt_json(write_hook_receipt_json(*receipt));
    if (!back || !(*back == *receipt)) std::abort();
  }
  return 0;
}
