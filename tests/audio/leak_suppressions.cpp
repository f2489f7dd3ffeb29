// With a display set, SDL's audio start-up loads the message-bus library,
// which keeps a buffer for the life of the process; LeakSanitizer reads this
// list in the audio tests (the GL tests pass the same line in LSAN_OPTIONS).
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
