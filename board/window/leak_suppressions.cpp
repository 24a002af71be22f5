// Sanitized builds only: libdbus, which SDL's video opens, keeps a buffer it never frees when
// it cannot reach a session bus (as on a machine without a desktop). The leak is D-Bus's own;
// LeakSanitizer is told to leave it out, and nothing else, and to say nothing about it, so that
// a run's standard error is the same with a window as without.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
