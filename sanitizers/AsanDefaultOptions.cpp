// AddressSanitizer's defaults for every program the sanitizer build makes (the host, the tests).
//
// The leak check at exit scans the thread-local blocks the C library allocates for libraries
// loaded later (the GL driver's compiler among them). This compiler's sanitizer runtime guesses
// where such a block starts from a header the older C library put before it; when the block
// happens to start 16 bytes into a page it takes the allocator's own bookkeeping for that header,
// and the scan ends the run with "Tracer caught signal 11" after the program's work has succeeded.
// Without the guess the blocks are still found as ordinary allocations reachable from each
// thread's table of thread-local blocks. Settings in ASAN_OPTIONS are read after these and win.
extern "C" const char* __asan_default_options()
{
	return "intercept_tls_get_addr=0";
}
