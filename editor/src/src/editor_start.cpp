// The editor's window is built separately; until it joins, starting the
// interactive editor reports that it is missing.
#include "zem_editor/startup.hpp"

namespace zem_editor {

int start_editor(StartupOptions /*options*/, std::optional<std::filesystem::path> /*project_folder*/) {
  report_failure(zem::Error("the editor window is not part of this build"));
  return 1;
}

}  // namespace zem_editor
