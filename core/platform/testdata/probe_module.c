/* A module for the loading tests: one exported function with a known answer. */
__attribute__((visibility("default"))) int vx_probe_module_answer(int x) { return x * 2 + 1; }
