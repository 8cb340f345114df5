/* The smallest native editor entry: answers a fixed number so a test can
   tell that the verified copy was loaded and called. */
__attribute__((visibility("default"))) int zem_circuit_editor_main_v1(void) { return 4242; }
