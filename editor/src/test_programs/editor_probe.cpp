// The editor's whole entry, for window tests run before the zem-editor
// program target exists beside the library.
#include <string>
#include <vector>

#include "zem_editor/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zem_editor::editor_main(args);
}
