// A message that refuses a value names it as it is: the shortest text that reads back as the
// value, in the precision the value is held in, never rounded to a number that would pass (a
// label of 1e-7 is not "0.000000", a residual just above the tolerance is not equal to it).

#include "sdk/core/Log.h"
#include "sdk/lib/image/LabelStorage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/numerics/SparseSolver.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Why a one-voxel frame holding `value`, stored as `type` under `scale` and `shift`, is no
	/// label map.
	std::string labelRefusal(PixelType type, double value, double scale = 1.0, double shift = 0.0)
	{
		ImageDescriptor desc(type, 1, 1, 1);
		desc.scale = scale;
		desc.shift = shift;
		std::shared_ptr<MemImage> frame = MemImage::create(desc);
		frame->setValueAt(0, desc.originalToStorage(value));
		SharedImageSet set(frame);
		std::string error;
		EXPECT_FALSE(LabelStorage::storeAsLabels(set, error));
		return error;
	}

	/// What histogram clustering logs when `set` gives one of its settings a refused value.
	std::string histogramRefusal(const std::function<void(HistogramIntensityClusteringAlgorithm&)>& set)
	{
		SharedImageSet image{std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(Eigen::Vector3i(4, 2, 1)))};
		HistogramIntensityClusteringAlgorithm algorithm(image);
		set(algorithm);
		Log::Capture capture(Log::Error);
		algorithm.compute();
		std::string text;
		for (const auto& m : capture.messages())
			text += m.text + "\n";
		return text;
	}

	/// An iterative solver that stops above its tolerance, as the solvers report it.
	class ToleranceMissedByAHair : public IterativeSparseSolver
	{
	public:
		explicit ToleranceMissedByAHair(float tolerance) : IterativeSparseSolver(3, tolerance) {}
		std::string name() const override { return "tolerance missed by a hair"; }
		std::string failureAfter(int iterations, double error)
		{
			setReportFailures(false);
			finish(iterations, error, false);
			return failure();
		}
	};
}

TEST(RefusedValuesAsTheyAre, MessagesNameTheRefusedValueUnrounded)
{
	struct Case
	{
		const char* site;
		std::function<std::string()> message;
		std::string expected;
	};
	const std::vector<Case> cases = {
		{"float label of 1e-7", [] { return labelRefusal(PixelType::Float, double(1e-7f)); },
		 "value 1e-07 is not a label (an integer from 0 to 255)"},
		{"float label of 1.0000001", [] { return labelRefusal(PixelType::Float, double(1.0000001f)); },
		 "value 1.0000001 is not a label"},
		{"float label of 7.955202", [] { return labelRefusal(PixelType::Float, double(7.955202f)); },
		 "value 7.955202 is not a label"},
		{"double label of 1e-7", [] { return labelRefusal(PixelType::Double, 1e-7); }, "value 1e-07 is not a label"},
		{"double label of 254.99999999999997", [] { return labelRefusal(PixelType::Double, 254.99999999999997); },
		 "value 254.99999999999997 is not a label"},
		{"label of 1.5 stored as 3 under the scale 2", [] { return labelRefusal(PixelType::UShort, 1.5, 2.0); },
		 "value 1.5 is not a label"},
		{"label of 2.5 stored as 3 under the shift 0.5", [] { return labelRefusal(PixelType::UByte, 2.5, 1.0, 0.5); },
		 "value 2.5 is not a label"},
		{"label of 256", [] { return labelRefusal(PixelType::Int, 256); }, "value 256 is not a label"},
		{"histogram clustering's cluster size ratio just above 1",
		 [] { return histogramRefusal([](auto& a) { a.clusterSizeRatio.setValue(1.0000001); }); },
		 "clusterSizeRatio is a fraction of the voxel count and must be from 0 to 1, got: 1.0000001"},
		{"histogram clustering's peak over valley just below 1",
		 [] { return histogramRefusal([](auto& a) { a.minMaxRatio.setValue(0.9999999); }); },
		 "minMaxRatio (peak over valley) must be at least 1, got: 0.9999999"},
		{"iterative solver just above its tolerance", [] { return ToleranceMissedByAHair(1e-6f).failureAfter(5, 1.0000001e-6); },
		 "stopped after 5 iterations at relative residual 1.0000001e-06, above the tolerance 1e-06"},
	};
	for (const Case& c : cases)
	{
		const std::string text = c.message();
		EXPECT_NE(text.find(c.expected), std::string::npos) << c.site << ": '" << c.expected << "' not in: " << text;
	}
}
