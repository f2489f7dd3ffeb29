// The window system's message-bus library, loaded by SDL's video start-up,
// keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
