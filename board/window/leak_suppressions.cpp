// Sanitized builds only.
//
// libdbus, which SDL's video opens, keeps a buffer it never frees when it cannot reach a session
// bus (as on a machine without a desktop). The leak is D-Bus's own; LeakSanitizer is told to
// leave it out, and nothing else, and to say nothing about it, so that a run's standard error is
// the same with a window as without.
//
// The renderer's GL driver (Mesa's llvmpipe on a display without a GPU) starts threads with
// dynamic thread-local storage. GCC 12's sanitizer runtime intercepts __tls_get_addr to track such
// blocks, and takes a block that happens to start 16 bytes past a page boundary for one with a
// header of a glibc older than 2.25, reading the two words before it as its bounds; the leak
// check at exit then walks those bounds and dies ("Tracer caught signal 11"), now and then and
// with no leak found. The interception is turned off: the check still scans every thread's stack
// and static thread-local storage.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
