// Every place that turns a threshold or window given in true values into a test on stored values,
// over value scales of both signs: an iso-mode mesh, the threshold tool's apply, the skin body
// mask, the Hessian's intensity window and the graph cut's clamp to the display window, on one
// analytic blob stored in every element type.
// With a negative scale the stored values run the other way round, and the side of a threshold
// with them; the answers are counted on the true values.
#include "PaintTestSupport.h"

#include "graph/GraphBasedSegmentation.h"
#include "interactive/ThresholdTool.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "specialised/HessianAnalysis.h"
#include "specialised/SkinSegmentationAlgorithm.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>

using namespace Quorvane;

namespace
{
	using ValueScaleDirectionSweep = Testing::PaintTest;

	const Eigen::Vector3i blobSize(14, 14, 14);
	const Eigen::Vector3d blobSpacing(0.8, 1.0, 1.2);
	constexpr double blobIso = 50.0;

	/// True values, multiples of 4 from 0 to 100 (so that every scale of the sweep stores them
	/// exactly): 100 at the centre falling off quadratically to 0 at a radius of 6 voxels.
	double blobValue(int x, int y, int z)
	{
		const double r2 = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(6.7, 7.2, 6.4)).squaredNorm();
		return 4.0 * std::round(25.0 * std::max(0.0, 1.0 - r2 / 36.0));
	}

	/// Voxels whose true value lies on the asked side of the iso value.
	int blobCount(bool above)
	{
		int count = 0;
		for (int z = 0; z < blobSize.z(); ++z)
			for (int y = 0; y < blobSize.y(); ++y)
				for (int x = 0; x < blobSize.x(); ++x)
					count += (blobValue(x, y, z) > blobIso) == above ? 1 : 0;
		return count;
	}

	struct Storage
	{
		PixelType type;
		double scale;
	};

	std::string storageName(const Storage& s)
	{
		std::ostringstream out;
		out << Utils::pixelTypeName(s.type) << " scale " << s.scale;
		return out.str();
	}

	/// The blob stored as (true + shift) × scale, with a shift (a multiple of 4) that puts the
	/// middle of the true values in the middle of the type's range, or at 2^20 for unsigned 32-bit
	/// values (the graph cut weighs edges by single-precision differences of stored values, which
	/// cannot tell neighbours apart near 2^31).
	std::unique_ptr<SharedImageSet> storedBlob(const Storage& s)
	{
		auto set = std::make_unique<SharedImageSet>();
		Utils::typeSwitch(s.type,
						  [&]<typename T>()
						  {
							  const double middle =
								  std::is_integral_v<T> ? std::min(0.5 * (double(std::numeric_limits<T>::lowest()) +
																		  double(std::numeric_limits<T>::max())),
																   1048576.0)
														: 0.0;
							  const double shift = 4.0 * std::round((middle / s.scale - 50.0) / 4.0);
							  ImageDescriptor desc(s.type, blobSize);
							  desc.scale = s.scale;
							  desc.shift = shift;
							  desc.setSpacing(blobSpacing, true);
							  auto image = TypedImage<T>::create(desc);
							  for (int z = 0; z < blobSize.z(); ++z)
								  for (int y = 0; y < blobSize.y(); ++y)
									  for (int x = 0; x < blobSize.x(); ++x)
									  {
										  const double stored = desc.originalToStorage(blobValue(x, y, z));
										  EXPECT_EQ(stored, std::round(stored));
										  image->at(x, y, z) = T(stored);
									  }
							  set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
						  });
		set->setModality(Data::CT);
		return set;
	}

	std::vector<Storage> allStorages()
	{
		std::vector<Storage> all;
		for (const PixelType type : {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short,
									 PixelType::Int, PixelType::UInt, PixelType::Float, PixelType::Double})
			for (const double scale : {1.0, -1.0, -2.0, -0.25, 0.5})
				all.push_back({type, scale});
		return all;
	}

	/// Hessian trace, the sum of the eigenvalues.
	class HessianTrace : public HessianAnalysis
	{
	public:
		double combineEigenvalues(double a, double b, double c) const override { return a + b + c; }
	};
}

TEST_F(ValueScaleDirectionSweep, ThresholdsAndWindowsInTrueValuesTakeTheTrueSide)
{
	const double voxel = blobSpacing.prod();
	// One tool for every case, so that its shader is built once.
	Seg::ThresholdTool tool{DisplayWidgetMultiAdapter()};
	for (const Storage& s : allStorages())
	{
		SCOPED_TRACE(storageName(s));
		auto image = storedBlob(s);
		for (const bool above : {true, false})
		{
			SCOPED_TRACE(above ? "above" : "below");
			const int want = blobCount(above);

			// Iso-mode mesh: its volume is that of the voxels on the asked side (within what the
			// cut corners of marching cubes take off).
			{
				LabelToMeshAlgorithm mesher(image.get());
				mesher.p_isoValue.setValue(blobIso);
				mesher.p_thresholdAbove.setValue(above);
				mesher.compute();
				ASSERT_EQ(mesher.status(), Algorithm::Success);
				OwningDataList meshes = mesher.takeOutput();
				const auto* mesh = meshes.size() == 1 ? dynamic_cast<const Mesh*>(meshes.get(0)) : nullptr;
				ASSERT_TRUE(mesh);
				EXPECT_NEAR(mesh->volume(), want * voxel, 0.12 * want * voxel) << "mesh";
			}

			// Threshold tool: the range from the iso value to beyond the values on the asked side.
			{
				auto labels = Testing::makeLabels(blobSize, blobSpacing);
				tool.setTargetLabelMap(image.get(), labels.get());
				if (above)
					tool.setRangeOriginal(blobIso, 1000.0);
				else
					tool.setRangeOriginal(-1000.0, blobIso);
				tool.apply(0);
				tool.setTargetLabelMap(nullptr, nullptr);
				const auto& map = Testing::labelsOf(*labels);
				int count = 0;
				for (size_t i = 0; i < map.elementCount(); ++i)
					count += map.pointer()[i] == 1 ? 1 : 0;
				EXPECT_EQ(count, want) << "threshold tool";
			}

			// Hessian window: the true values clamped to the window and mapped onto 0 … 1; the
			// trace is the sum of the clamped values' second differences.
			{
				const double low = above ? blobIso : 0.0, high = above ? 100.0 : blobIso;
				HessianTrace hessian;
				hessian.setIntensityWindow(low, high);
				const auto result = hessian.compute(*image->get());
				ASSERT_TRUE(result);
				const auto* trace = static_cast<const TypedImage<float>*>(result->mem());
				const auto clamped = [&](int x, int y, int z) {
					const double v = std::clamp(blobValue(x, y, z), low, high);
					return v;
				};
				double range = 0.0;
				{
					double lo = std::numeric_limits<double>::infinity(), hi = -lo;
					for (int z = 0; z < blobSize.z(); ++z)
						for (int y = 0; y < blobSize.y(); ++y)
							for (int x = 0; x < blobSize.x(); ++x)
							{
								lo = std::min(lo, clamped(x, y, z));
								hi = std::max(hi, clamped(x, y, z));
							}
					range = hi - lo;
				}
				int wrong = 0;
				for (int z = 1; z + 1 < blobSize.z(); ++z)
					for (int y = 1; y + 1 < blobSize.y(); ++y)
						for (int x = 1; x + 1 < blobSize.x(); ++x)
						{
							const double c = 2.0 * clamped(x, y, z);
							const Eigen::Vector3d second(clamped(x + 1, y, z) - c + clamped(x - 1, y, z),
														 clamped(x, y + 1, z) - c + clamped(x, y - 1, z),
														 clamped(x, y, z + 1) - c + clamped(x, y, z - 1));
							const double expected =
								second.cwiseQuotient(blobSpacing.cwiseProduct(blobSpacing)).sum() / range;
							wrong += std::abs(trace->at(x, y, z) - expected) > 1e-4 ? 1 : 0;
						}
				EXPECT_EQ(wrong, 0) << "Hessian window";
			}
		}

		// Graph cut clamped to a narrow display window round the iso value: the clamped image is
		// two-valued, and the seeds in the blob's middle and on two outer rows cut it at the iso
		// value.
		{
			image->components().getOrCreate<DisplayOptions2d>().setWindowLevel(4.0, blobIso);
			auto labels = Testing::makeLabels(blobSize, blobSpacing, [](int x, int y, int z) {
				if (std::abs(x - 7) <= 1 && std::abs(y - 7) <= 1 && std::abs(z - 6) <= 1)
					return std::uint8_t(1);
				return std::uint8_t(y == 0 || y == blobSize.y() - 1 ? 2 : 0);
			});
			GraphBasedSegmentation cut(image.get(), labels.get(), nullptr);
			cut.settings.verbose = false;
			cut.settings.autoAccept = true;
			cut.compute();
			ASSERT_EQ(cut.status(), Algorithm::Success);
			const auto& map = Testing::labelsOf(*labels);
			int count = 0;
			for (size_t i = 0; i < map.elementCount(); ++i)
				count += map.pointer()[i] == 1 ? 1 : 0;
			EXPECT_EQ(count, blobCount(true)) << "graph cut";
		}

		// Skin: the body lies above the threshold.
		{
			SkinSegmentationAlgorithm skin(*image);
			skin.threshold.setValue(blobIso);
			skin.closingKernelSize.setValue(0);
			skin.compute();
			ASSERT_EQ(skin.status(), Algorithm::Success);
			auto labels = skin.takeOutput().extractFirstImage();
			ASSERT_TRUE(labels);
			const auto* map = static_cast<const TypedImage<unsigned char>*>(labels->mem(0));
			int count = 0;
			for (size_t i = 0; i < map->elementCount(); ++i)
				count += map->pointer()[i] != 0 ? 1 : 0;
			EXPECT_EQ(count, blobCount(true)) << "skin";
		}
	}
}
