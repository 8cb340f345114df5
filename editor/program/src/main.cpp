#include <string>
#include <vector>

#include "zem_editor/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zem_editor::editor_main(args);
}
