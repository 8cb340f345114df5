/* A native Circuit editor for the host-mode tests: writes the project path
   it was given to the file named by ZEM_TEST_HOST_RECORD and returns the
   number in ZEM_TEST_HOST_STATUS (0 without it). */
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) int zem_circuit_editor_main_v1(const char* project) {
  const char* record = getenv("ZEM_TEST_HOST_RECORD");
  if (record) {
    FILE* f = fopen(record, "w");
    if (f) {
      fputs(project, f);
      fclose(f);
    }
  }
  const char* status = getenv("ZEM_TEST_HOST_STATUS");
  return status ? atoi(status) : 0;
}
