/*
 * Checks how fiducial centres become text lines and are read back, and which input is skipped,
 * defaulted or refused. Some tests hand text straight to parse, others go through scratch files
 * with write and read. Three outcomes are kept apart: an unreadable line is skipped, a missing
 * radius takes the caller's default, and a malformed number or too many fiducials refuses the
 * whole text. Where a logged error is checked, the Log::Capture is created before the call, since
 * it must be in place when the message is written.
 */
#include "tests/support/ScratchPath.h"
#include "measurement/FiducialFile.h"
#include "sdk/core/Log.h"
#include "tests/support/UserLocale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Quorvane;

namespace
{
	// Gives an empty string for an empty file and also for one that cannot be opened.
	std::string contents(const std::filesystem::path& path)
	{
		std::ifstream file(path);
		std::stringstream text;
		text << file.rdbuf();
		return text.str();
	}
}

TEST(FiducialFile, LinesAreRightAlignedInTheWidestField)
{
	struct Case
	{
		Eigen::Vector3d centre;
		std::string line;
	};
	// Numbers carry six significant digits and are padded to the longest one of their own line. In
	// the last case 1.23457e+08 has 11 characters, so 0.333333 gets three leading spaces and -2
	// gets nine besides the separator.
	const std::vector<Case> cases = {
		{{12.5, -3.25, 140.0}, " 12.5 -3.25   140\n"},
		{{1.0, 2.0, 3.0}, "1 2 3\n"},
		{{1.5e7, 0.0001, -0.00001}, "1.5e+07  0.0001  -1e-05\n"},
		{{1.0 / 3.0, 123456789.0, -2.0}, "   0.333333 1.23457e+08          -2\n"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(FiducialFile::formatLine(c.centre), c.line);
}

TEST(FiducialFile, WriteAndReadBack)
{
	// These values fit in six significant digits and are exact in binary, so the centres read back
	// can be compared for equality.
	const std::vector<Eigen::Vector3d> centres = {{12.5, -3.25, 140.0}, {-7.125, 8.0, 0.5}};
	const auto path = TestSupport::scratchPath("fiducial-file-test", "written.txt");
	ASSERT_TRUE(FiducialFile::write(path, centres));
	// The width is chosen per line: 5 characters because of -3.25, then 6 because of -7.125.
	EXPECT_EQ(contents(path), " 12.5 -3.25   140\n-7.125      8    0.5\n");
	const auto read = FiducialFile::read(path, 3.0);
	ASSERT_TRUE(read) << read.error();
	ASSERT_EQ(read->size(), 2u);
	for (size_t i = 0; i < centres.size(); ++i)
	{
		EXPECT_EQ(read.value()[i].center, centres[i]);
		EXPECT_EQ(read.value()[i].radius, 3.0);
	}
	// Writing no centres over the earlier file must empty it, not keep its old lines.
	ASSERT_TRUE(FiducialFile::write(path, {}));
	EXPECT_EQ(contents(path), "");
}

TEST(FiducialFile, CommentsBlanksOptionalRadiusAndUnreadableLines)
{
	// Surrounding blanks and the carriage return are ignored. "1 2" and "a b c" give no centre and
	// are skipped. The word "radius" is no number, so that line takes the default 3 and not 99,
	// while "4 extra" keeps its 4.
	const std::string text = "# fiducials\n"
							 "\n"
							 "1 2 3\n"
							 "4 5 6 2.5\n"
							 " \t 7 8 9 \r\n"
							 "1 2\n"
							 "a b c\n"
							 "10 11 12 radius 99\n"
							 "13 14 15 4 extra\n";
	const auto read = FiducialFile::parse(text, 3.0);
	ASSERT_TRUE(read) << read.error();
	const std::vector<std::pair<Eigen::Vector3d, double>> expected = {
		{{1, 2, 3}, 3.0}, {{4, 5, 6}, 2.5}, {{7, 8, 9}, 3.0}, {{10, 11, 12}, 3.0}, {{13, 14, 15}, 4.0}};
	ASSERT_EQ(read->size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(read.value()[i].center, expected[i].first);
		EXPECT_EQ(read.value()[i].radius, expected[i].second);
	}
}

TEST(FiducialFile, MalformedValuesRefuseTheWholeFile)
{
	struct Case
	{
		std::string badLine;
		std::string message;
	};
	// 1e999 exceeds the range of a double and is refused like inf. These lines differ from skipped
	// ones in that their fields do read as numbers, but with values that cannot be used.
	const std::vector<Case> cases = {
		{"1 2 3 nan", "radius"}, {"1 2 3 inf", "radius"}, {"1 2 3 0", "radius"}, {"1 2 3 -2", "radius"},
		{"1 2 3 1e999", "radius"}, {"nan 2 3", "coordinate"}, {"1 -inf 3 2", "coordinate"},
	};
	for (const auto& c : cases)
	{
		Log::Capture log(Log::Error);
		// The bad line stands between two good ones, so a parser that kept the good ones would
		// fail here; it also fixes the reported line number at 2.
		const auto read = FiducialFile::parse("4 5 6 2\n" + c.badLine + "\n7 8 9\n", 3.0);
		EXPECT_FALSE(read) << c.badLine;
		EXPECT_NE(read.error().find("Line 2"), std::string::npos) << read.error();
		EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
		EXPECT_TRUE(log.contains("nothing was imported", Log::Error));
	}
	// A missing radius takes the default, which must itself be usable.
	EXPECT_FALSE(FiducialFile::parse("1 2 3\n", 0.0));
}

// A file holds at most MaxFiducials fiducials; comments, blank and unreadable lines do not count.
// One more refuses the whole file, naming the line, and so does a file of millions of lines.
TEST(FiducialFile, AFileHoldsAtMostTheBoundOfFiducials)
{
	struct Case
	{
		size_t fiducials;
		size_t skippedEvery; // a comment, a blank and an unreadable line before every n-th fiducial
		bool accepted;
		size_t refusedLine;
	};
	const size_t bound = FiducialFile::MaxFiducials;
	const Case cases[] = {
		{bound, 0, true, 0},
		{bound, 1000, true, 0},
		{bound + 1, 0, false, bound + 1},
		{bound + 1, 1000, false, bound + 1 + 3 * (bound / 1000 + 1)},
		{2000000, 0, false, bound + 1},
	};
	for (const Case& c : cases)
	{
		std::string text;
		for (size_t i = 0; i < c.fiducials; ++i)
		{
			// Zero means no skipped lines, and testing it first also keeps the remainder from
			// dividing by zero.
			if (c.skippedEvery && i % c.skippedEvery == 0)
				text += "# block\n\n1 2\n";
			text += "1 2 3\n";
		}
		const std::string what = std::to_string(c.fiducials) + " fiducials, skipped lines " + std::to_string(c.skippedEvery);
		Log::Capture log(Log::Error);
		const auto read = FiducialFile::parse(text, 2.0);
		ASSERT_EQ(bool(read), c.accepted) << what;
		if (c.accepted)
		{
			EXPECT_EQ(read.value().size(), c.fiducials) << what;
			continue;
		}
		EXPECT_NE(read.error().find("more than " + std::to_string(bound) + " fiducials (line " +
									std::to_string(c.refusedLine) + " "),
				  std::string::npos)
			<< what << ": " << read.error();
		EXPECT_TRUE(log.contains("nothing was imported", Log::Error)) << what;
	}
}

TEST(FiducialFile, FailuresAreReported)
{
	Log::Capture log(Log::Error);
	const auto missing = FiducialFile::read(TestSupport::scratchPath("fiducial-file-test", "does-not-exist.txt"), 3.0);
	EXPECT_FALSE(missing);
	// Neither parent folder exists, so write is expected to fail with a message and not to create
	// them.
	const auto status = FiducialFile::write(TestSupport::scratchPath("fiducial-file-test", "no-such-folder") / "sub" / "out.txt", {{1, 2, 3}});
	EXPECT_FALSE(status);
	EXPECT_FALSE(status.error().empty());
}

TEST(FiducialFile, OnlyARegularFileIsRead)
{
	// /dev/zero never ends and a FIFO without a writer never answers: both are refused at once,
	// saying what they are, as is a folder.
	const auto folder = TestSupport::scratchPath("fiducial-file-test", "folder");
	std::filesystem::create_directories(folder);
	const auto fifo = TestSupport::scratchPath("fiducial-file-test", "fifo");
	// A FIFO left by an interrupted run would make mkfifo fail, because it does not replace an
	// existing path.
	std::filesystem::remove(fifo);
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	struct Case
	{
		std::filesystem::path path;
		std::string kind;
	};
	for (const Case& c : {Case{"/dev/zero", "a character device"}, Case{fifo, "a FIFO"}, Case{folder, "a folder"}})
	{
		Log::Capture log(Log::Error);
		const auto read = FiducialFile::read(c.path, 3.0);
		EXPECT_FALSE(read) << c.path;
		EXPECT_NE(read.error().find(c.kind), std::string::npos) << read.error();
		EXPECT_TRUE(log.contains("fiducial file", Log::Error)) << c.path;
	}
	std::filesystem::remove(fifo);
}

// Numbers in a fiducial file have a point before the fraction whatever the user's locale: a
// decimal-comma locale neither drops a radius nor takes "1,5" as a number.
TEST(FiducialFile, NumbersReadTheSameInEveryLocale)
{
	struct Case
	{
		const char* text;
		std::vector<std::array<double, 4>> fiducials; ///< centre and radius
		const char* error;							  ///< or nothing imported, with this error
	};
	// The default 3.5 differs from the radii given in the texts, so a result shows where its
	// radius came from. "2,5" must give 3.5, neither 2 nor 2.5, and "1,5 2 3" is skipped as
	// unreadable while the line after it is still imported.
	const Case cases[] = {
		{"4 5 6 2.5\n", {{4, 5, 6, 2.5}}, nullptr},
		{"1.5 -2.25 3e1\n", {{1.5, -2.25, 30, 3.5}}, nullptr},
		{"1,5 2 3\n7 8 9 0.5\n", {{7, 8, 9, 0.5}}, nullptr},
		{"4 5 6 2,5\n", {{4, 5, 6, 3.5}}, nullptr},
		{"4 5 6 -0.5\n", {}, "radius that is not a positive"},
		{"4 5 inf\n", {}, "not a finite number"},
	};
	const auto missing = TestSupport::inEveryLocale(
		[&](const std::string& locale)
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(locale + ": " + c.text);
				Log::Capture capture(Log::Error);
				const auto read = FiducialFile::parse(c.text, 3.5);
				// A failed ASSERT leaves only this lambda, not the whole test.
				ASSERT_EQ(bool(read), c.error == nullptr);
				if (!read)
				{
					EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
					continue;
				}
				ASSERT_EQ(read->size(), c.fiducials.size());
				for (std::size_t i = 0; i < c.fiducials.size(); ++i)
				{
					const auto& want = c.fiducials[i];
					EXPECT_EQ(read.value()[i].center, Eigen::Vector3d(want[0], want[1], want[2]));
					EXPECT_EQ(read.value()[i].radius, want[3]);
				}
			}
			EXPECT_EQ(FiducialFile::formatLine(Eigen::Vector3d(1.5, -0.25, 10)), "  1.5 -0.25    10\n");
		});
	// Comes after the checks, so the locales that are present have been tested before the test is
	// marked as skipped.
	if (!missing.empty())
		GTEST_SKIP() << TestSupport::missingLocales(missing);
}
