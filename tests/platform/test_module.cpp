// A module for the loader tests: one export that tells it was really loaded.
extern "C" __attribute__((visibility("default"))) int MireltoTestModuleAnswer() {
    return 42;
}
