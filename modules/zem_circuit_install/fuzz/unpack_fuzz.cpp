// libFuzzer target: any bytes as a package. Unpacking must fail cleanly or
// write only inside its own folder; any crash or sanitizer report is a fault.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zem_circuit_install/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  // One private folder per run, removed when the run ends.
  static const struct Root {
    fs::path path;
    Root() {
      std::string tmpl = (fs::temp_directory_path() / "zem-unpack-fuzz-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) std::abort();
      path = tmpl;
    }
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } run;
  const fs::path& root = run.path;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path target = root / "out";
  (void)zem_circuit_install::unpack_package(bytes, target);
  // Nothing may appear beside the target folder.
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != target) std::abort();
  std::error_code ec;
  fs::remove_all(target, ec);
  return 0;
}
