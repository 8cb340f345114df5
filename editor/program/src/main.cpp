#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor/startup.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/feature.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The editor runs over the rows of its one list of features.
  zem_editor::FeatureRegistry registry;
  if (auto installed = registry.install(zem_editor::editor_features()); !installed)
    zem::panic("installing the editor's features: {}", installed.error().to_string());
  return zem_editor::editor_main(registry, args);
}
