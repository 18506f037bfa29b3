// Every id whose result waits for a panel's accept, run by the host on a noisy ball and its seeds:
// without the setting and with "Auto-Accept Segmentation=true" the seed file comes back segmented
// (every voxel the object or its background, the ball found), with "=false" it comes back as it
// was given, with a warning naming the key. The tentative marks a panel shows around a result
// (labels 252 to 255) never reach a written file.
#include "BallInputs.h"

#include "sdk/lib/image/TypedImage.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	enum class Written
	{
		Segmentation,
		SeedsAsGiven
	};

	/// The values from 252 to 255 held by any image file in `folder`.
	std::set<int> tentativeMarksIn(const fs::path& folder)
	{
		std::set<int> marks;
		for (const auto& entry : fs::directory_iterator(folder))
			if (auto set = HostTest::readImages(entry.path().string()))
				for (int value : HostTest::valuesOf(*set))
					if (value >= 252 && value <= 255)
						marks.insert(value);
		return marks;
	}
}

TEST(HostSeededRunAccept, TheSeedFileHoldsTheSegmentationOrTheSeedsAsGivenAndNeverAPanelsMarks)
{
	HostTest::BallInputs in;
	const std::vector<std::string> ids = {"Seg.GraphBasedSegmentation", "Seg.InteractiveSegmentation",
										  "Seg.InteractiveSegmentationWatershed"};
	struct Accept
	{
		const char* setting; ///< null: none given
		Written written;
	};
	const Accept accepts[] = {
		{nullptr, Written::Segmentation},
		{"Auto-Accept Segmentation=true", Written::Segmentation},
		{"Auto-Accept Segmentation=false", Written::SeedsAsGiven},
	};
	const auto& seeds = static_cast<const TypedImage<uint8_t>&>(*in.ph.labels->mem(0));
	for (const std::string& id : ids)
		for (const Accept& accept : accepts)
		{
			const std::string what = id + " with " + (accept.setting ? accept.setting : "no accept setting");
			const fs::path out = in.root / (id + "-" + (accept.setting ? accept.setting : "none"));
			QStringList arguments = {QString::fromStdString(id), QString::fromStdString(in.image), "--labels",
									 QString::fromStdString(in.seeds), "--out", QString::fromStdString(out.string())};
			if (accept.setting)
				arguments += QStringList{"--set", accept.setting};
			const auto r = HostTest::runAlgorithm(arguments);
			ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.out << r.err;
			auto written = HostTest::readImages((out / "seeds.mha").string());
			ASSERT_TRUE(written) << what << "\n" << r.out;
			const auto& labels = static_cast<const TypedImage<uint8_t>&>(*written->mem(0));
			if (accept.written == Written::Segmentation)
			{
				EXPECT_EQ(HostTest::valuesOf(*written), (std::set<int>{1, 2})) << what;
				EXPECT_GE(Quorvane::Test::dice(in.ph, labels, 1), 0.9) << what;
				EXPECT_EQ(r.err.find("Auto-Accept Segmentation"), std::string::npos) << what << "\n" << r.err;
			}
			else
			{
				EXPECT_TRUE(std::equal(labels.pointer(), labels.pointer() + labels.elementCount(), seeds.pointer()))
					<< what;
				EXPECT_NE(r.err.find("warning: \"Auto-Accept Segmentation\" is false"), std::string::npos)
					<< what << "\n" << r.err;
			}
			EXPECT_TRUE(tentativeMarksIn(out).empty()) << what;
		}
}
