// Every graph the random walker builds (pixels, superpixels, and their attenuated variants) on one
// image whose true values are stored in ways float cannot hold as they are: 32-bit integers and
// doubles near 3.2e9 or -2e9, floats stored under 1e-31 and doubles stored beyond the float range.
// Each storage must give the probabilities the float image of the same true values gives: a
// graph that weighs stored values rounded to float sees no contrast there, or an infinite one.
#include "graph/GraphLaplacianAlgorithm.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/graph/GraphTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	constexpr int width = 24, height = 16;

	/// Two halves, 10 left of column 12 and 50 from it on: the seeds (columns 10 and 22) lie
	/// off the middle between them, so a graph blind to the contrast puts the boundary elsewhere.
	double trueValue(int x)
	{
		return x < 12 ? 10.0 : 50.0;
	}

	/// stored = (true + offset + shift) × scale.
	struct ValueStorage
	{
		PixelType type;
		double scale;
		double shift;
		double offset;
	};

	std::unique_ptr<SharedImage> storedImage(const ValueStorage& s)
	{
		ImageDescriptor desc(s.type, width, height, 1);
		desc.scale = s.scale;
		desc.shift = s.shift;
		std::unique_ptr<MemImage> mem = MemImage::create(desc);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
				mem->setValueAt(mem->index(x, y, 0), desc.originalToStorage(trueValue(x) + s.offset));
		return std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(mem)));
	}

	std::vector<float> probabilities(int graphType, const ValueStorage& s)
	{
		std::vector<uint8_t> seeds(size_t(width * height), 0);
		seeds[size_t(8 * width + 10)] = 1;
		seeds[size_t(8 * width + 22)] = 2;
		auto labels = makeImage<uint8_t>(width, height, 1, seeds);
		auto image = storedImage(s);
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		Properties p;
		p.setParam("Verbose", false);
		p.setParam("Graph Type", graphType);
		p.setParam("Solver ID", 0);
		p.setParam("Solver Iterations", 2000);
		p.setParam("Solver Tolerance (Log)", -8);
		p.setParam("Superpixels Number", 24);
		algorithm.configure(&p);
		algorithm.compute();
		OwningDataList out = algorithm.takeOutput();
		auto set = out.extractFirstImage();
		if (!set || !set->mem(-1))
			return {};
		const auto* result = static_cast<const TypedImage<float>*>(set->mem(-1));
		return std::vector<float>(result->pointer(), result->pointer() + result->elementCount());
	}
}

TEST(GraphTypeValueStorage, EveryStorageOfTheSameTrueValuesGivesTheFloatImagesProbabilities)
{
	const ValueStorage reference{PixelType::Float, 1.0, 0.0, 0.0};
	const ValueStorage storages[] = {
		{PixelType::Short, 2.0, 0.0, 0.0},		{PixelType::UInt, 1.0, 3.2e9, 0.0},	  {PixelType::UInt, 1.0, 0.0, 3.2e9},
		{PixelType::Double, 1.0, 0.0, 3.2e9}, {PixelType::Int, 1.0, 0.0, -2e9},	  {PixelType::Float, 1e-31, 0.0, 0.0},
		{PixelType::Double, 1e198, 0.0, 0.0},
	};
	for (const int graphType : {0, 1, 2, 3})
	{
		SCOPED_TRACE(::testing::Message() << "graph type " << graphType);
		const std::vector<float> want = probabilities(graphType, reference);
		ASSERT_EQ(want.size(), size_t(width * height));
		for (const ValueStorage& s : storages)
		{
			SCOPED_TRACE(::testing::Message() << Utils::pixelTypeName(s.type) << " scale " << s.scale << " shift "
											  << s.shift << " true values + " << s.offset);
			const std::vector<float> got = probabilities(graphType, s);
			ASSERT_EQ(got.size(), want.size());
			size_t differing = 0;
			float largest = 0.f;
			for (size_t i = 0; i < got.size(); ++i)
				if (!(std::abs(got[i] - want[i]) <= 1e-3f))
				{
					++differing;
					largest = std::isfinite(got[i]) ? std::max(largest, std::abs(got[i] - want[i])) : INFINITY;
				}
			EXPECT_EQ(differing, 0u) << "largest difference " << largest;
		}
	}
}
