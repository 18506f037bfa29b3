// Adaptive label painting against the analytic tube: where the image has no edge the stroke
// paints the whole tube, whatever the brush's size and the spacing; an edge still stops it.
#include "PaintTestSupport.h"

#include "interactive/LabelPainter.h"
#include "sdk/lib/data/DisplayOptions2d.h"

#include <random>

using namespace Quorvane;
using Quorvane::Seg::LabelPainter;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using Quorvane::Testing::scaledDistance;

namespace
{
	using LabelPainterAdaptiveGpu = Testing::PaintTest;

	struct AdaptiveStroke
	{
		const char* name;
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		float radius;
		float adaptiveness;
		Eigen::Vector3d from, to; // pixel coordinates
	};

	/// The spacing factors of the painter's tube: min(r, s_i / m), m the smallest spacing.
	Eigen::Vector3d adaptiveSpacingFactor(const AdaptiveStroke& s)
	{
		const bool slice = s.size.z() == 1;
		const double m = slice ? std::min(s.spacing.x(), s.spacing.y()) : s.spacing.minCoeff();
		return (s.spacing / m).cwiseMin(double(s.radius));
	}

	/// Voxels whose label differs from `expected`, leaving out those within 1e-3 of the tube's
	/// surface, where rounding may go either way.
	int adaptiveMismatches(const TypedImage<std::uint8_t>& labels, const AdaptiveStroke& s,
						   const std::function<bool(int, int, int)>& expected)
	{
		const Eigen::Vector3d factor = adaptiveSpacingFactor(s);
		int mismatches = 0;
		for (int z = 0; z < s.size.z(); ++z)
			for (int y = 0; y < s.size.y(); ++y)
				for (int x = 0; x < s.size.x(); ++x)
				{
					const double d = scaledDistance(Eigen::Vector3d(x, y, z), s.from, s.to, factor);
					if (std::abs(d - s.radius) < 1e-3)
						continue;
					const bool inside = d < s.radius && expected(x, y, z);
					mismatches += (labels.at(x, y, z) != 0) != inside;
				}
		return mismatches;
	}

	void paintAdaptiveStroke(const AdaptiveStroke& s, SharedImageSet& image, SharedImageSet& labels)
	{
		LabelPainter painter;
		ASSERT_TRUE(painter.setCurrent(&image, &labels));
		painter.setRadiusPixels(s.radius);
		painter.setAdaptiveness(s.adaptiveness);
		const SharedImage& frame = *image.get();
		ASSERT_TRUE(painter.paint(frame.pixelToWorld(s.from), frame.pixelToWorld(s.to)));
	}
}

TEST_F(LabelPainterAdaptiveGpu, WithoutAnEdgeTheStrokePaintsTheWholeTube)
{
	const AdaptiveStroke strokes[] = {
		{"3D, radius 5", {32, 30, 24}, {1.0, 1.0, 1.0}, 5.0f, 0.8f, {6.3, 7.1, 8.4}, {24.6, 21.2, 14.7}},
		{"spacing 0.5 x 0.5 x 2, radius 5", {40, 40, 12}, {0.5, 0.5, 2.0}, 5.0f, 0.8f, {8.2, 9.3, 4.6}, {30.1, 28.4, 7.2}},
		{"spline painter's defaults", {36, 32, 16}, {0.6, 0.75, 1.5}, 3.5f, 0.8f, {6.4, 8.2, 5.1}, {28.3, 22.7, 10.6}},
		{"2D, radius 3", {32, 28, 1}, {1.0, 1.0, 1.0}, 3.0f, 0.8f, {5.2, 6.1, 0.0}, {25.3, 20.6, 0.0}},
	};
	for (const AdaptiveStroke& s : strokes)
		for (const bool noise : {false, true})
		{
			SCOPED_TRACE(testing::Message() << s.name << (noise ? ", mild noise" : ", flat"));
			std::mt19937 random(5);
			std::uniform_real_distribution<float> mild(-2.0f, 2.0f);
			auto image = makeSet<float>(s.size, s.spacing, [&](int, int, int) { return 100.0f + (noise ? mild(random) : 0.0f); },
										Data::NONE);
			LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);
			auto labels = makeLabels(s.size, s.spacing);
			paintAdaptiveStroke(s, *image, *labels);
			EXPECT_EQ(adaptiveMismatches(labelsOf(*labels), s, [](int, int, int) { return true; }), 0);
		}
}

TEST_F(LabelPainterAdaptiveGpu, AnEdgeStillStopsTheStrokeInEveryElementType)
{
	// Dark for x < 16, bright from x = 16 on (true values 40 and 210, stored as (true + shift) ×
	// scale), at the spline painter's spacing and adaptiveness: the tube reaches across the edge,
	// the stroke paints its dark part only, also on the smoothed input. 32-bit integers are
	// integer textures on the GPU; their values lie far from 0 as in a shifted volume.
	struct EdgeStorage
	{
		PixelType type;
		double shift, scale;
	};
	const EdgeStorage storages[] = {
		{PixelType::Float, 0.0, 1.0},		  {PixelType::Double, 0.0, 1.0},		 {PixelType::UByte, 0.0, 1.0},
		{PixelType::UShort, 1000.0, 2.0},	  {PixelType::Short, -1024.0, 1.0},	 {PixelType::Int, 1.0e6, 1.0},
		{PixelType::Int, -1.0e6, -1.0},		  {PixelType::UInt, 3.0e6, 1.0},
	};
	const AdaptiveStroke s{"edge", {32, 32, 16}, {0.6, 0.75, 1.5}, 8.0f, 0.8f, {12.2, 6.3, 7.4}, {12.1, 25.6, 8.1}};
	for (const EdgeStorage& storage : storages)
		for (const bool smoothedInput : {false, true})
		{
			SCOPED_TRACE(testing::Message() << Utils::pixelTypeName(storage.type) << " shift " << storage.shift << " scale "
											<< storage.scale << (smoothedInput ? ", smoothed input" : ""));
			std::unique_ptr<SharedImageSet> image;
			Utils::typeSwitch(storage.type,
							  [&]<typename T>()
							  {
								  image = makeSet<T>(
									  s.size, s.spacing,
									  [&](int x, int, int) { return T((x < 16 ? 40.0 + storage.shift : 210.0 + storage.shift) * storage.scale); },
									  Data::NONE);
							  });
			image->mem()->setShift(storage.shift);
			image->mem()->setScale(storage.scale);
			image->get()->setDirtyMem();
			LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);
			auto labels = makeLabels(s.size, s.spacing);
			LabelPainter painter;
			ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
			painter.setRadiusPixels(s.radius);
			painter.setAdaptiveness(s.adaptiveness);
			painter.setFilterInput(smoothedInput);
			const SharedImage& frame = *image->get();
			ASSERT_TRUE(painter.paint(frame.pixelToWorld(s.from), frame.pixelToWorld(s.to)));
			if (!smoothedInput)
			{
				EXPECT_EQ(adaptiveMismatches(labelsOf(*labels), s, [](int x, int, int) { return x < 16; }), 0);
				continue;
			}
			// The smoothed input blurs the edge, so the stroke stops short of it: nothing beyond
			// the edge or outside the tube is painted, and the voxels about the stroke's axis are.
			const Eigen::Vector3d factor = adaptiveSpacingFactor(s);
			int beyond = 0, axisMissed = 0;
			for (int z = 0; z < s.size.z(); ++z)
				for (int y = 0; y < s.size.y(); ++y)
					for (int x = 0; x < s.size.x(); ++x)
					{
						const double d = scaledDistance(Eigen::Vector3d(x, y, z), s.from, s.to, factor);
						const bool painted = labelsOf(*labels).at(x, y, z) != 0;
						beyond += painted && (x >= 16 || d > s.radius) ? 1 : 0;
						axisMissed += !painted && d < 0.6 ? 1 : 0;
					}
			EXPECT_EQ(beyond, 0);
			EXPECT_EQ(axisMissed, 0);
		}
}
