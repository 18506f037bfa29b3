// The main function of every test executable: GoogleTest's own, except that a run whose tests all
// passed but some skipped ends with the exit code named by QUORVANE_SKIPPED_EXIT_CODE where that
// is set. ctest (which sets it) then shows the entry as skipped instead of passed, while a failure
// still ends with GoogleTest's code and shows as failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	const int result = RUN_ALL_TESTS();
	const char* skippedCode = std::getenv("QUORVANE_SKIPPED_EXIT_CODE");
	if (result == 0 && skippedCode && *skippedCode && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return std::atoi(skippedCode);
	return result;
}
