// A module that exports no entry point, for the host's load failure.
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 7; }
