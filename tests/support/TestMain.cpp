// The main function of every test executable: GoogleTest's own, except that a run whose tests all
// passed but some skipped ends with the exit code named by QUORVANE_SKIPPED_EXIT_CODE where that
// is set. ctest (which sets it) then shows the entry as skipped instead of passed, while a failure
// still ends with GoogleTest's code and shows as failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit scans the thread-local blocks the C library allocates for libraries loaded
// later (the GL driver's compiler among them). This compiler's sanitizer runtime guesses where such a
// block starts from a header the older C library put before it; when the block happens to start 16
// bytes into a page it takes the allocator's own bookkeeping for that header, and the scan ends the
// run with "Tracer caught signal 11" after every test has passed. Without the guess the blocks are
// still found as ordinary allocations reachable from each thread's table of thread-local blocks.
// Settings in ASAN_OPTIONS are read after these and win.
extern "C" const char* __asan_default_options()
{
	return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	const int result = RUN_ALL_TESTS();
	const char* skippedCode = std::getenv("QUORVANE_SKIPPED_EXIT_CODE");
	if (result == 0 && skippedCode && *skippedCode && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return std::atoi(skippedCode);
	return result;
}
