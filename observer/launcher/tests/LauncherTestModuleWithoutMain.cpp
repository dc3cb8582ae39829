// A module that loads but has no entry.
extern "C" __attribute__((visibility("default"))) int notMain() { return 0; }
