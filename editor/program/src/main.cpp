#include <string>
#include <vector>

#include "zem_editor/startup.hpp"
#include "zem_editor_features/features.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The editor runs over the rows of its one list of features.
  return zem_editor::editor_main(zem_editor::editor_registry(), args);
}
