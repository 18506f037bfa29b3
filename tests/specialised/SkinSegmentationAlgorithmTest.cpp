/*
 * Checks skin segmentation on synthetic volumes whose body is given by a formula, so the expected
 * result is known for each voxel. The phantom uses the same geometric tests to paint the volume
 * and to judge the label map. Settings are made before compute(), and takeOutput() then gives the
 * label map first and, with subvoxel refinement on, a point cloud second. The point tests measure
 * distances to the ball instead of comparing voxels.
 */
#include "specialised/SkinSegmentationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace Quorvane;

namespace
{
	// A CT-like body in a 40 x 40 x `depth` volume (HU stored with shift 1024): a ball of radius 12
	// of soft tissue around (20, 17, cz), an enclosed air pocket of radius 3 inside it, optionally
	// an air tube along z inside the body that reaches the first slice, and a table slab at
	// y = 33..34 below the body.
	struct SkinPhantom
	{
		// With these defaults the ball would span z = -4 to 20, so the first and last slices cut
		// through it. A depth of 30 with cz = 15 holds the whole ball, z = 3 to 27.
		int depth = 16;
		double cz = 8;
		bool tube = true;
		static constexpr double cx = 20, cy = 17, radius = 12;

		// Its far side is 4 + 3 = 7 from the ball's centre, well within the radius of 12, so
		// tissue encloses it on all sides.
		bool inPocket(int x, int y, int z) const { return std::hypot(x - 24.0, y - 17.0, z - cz) <= 3.0; }
		// The tube ends at the slice cz inside the body and meets the volume's border only at z =
		// 0, where tissue still surrounds it.
		bool inTube(int x, int y, int z) const { return tube && std::hypot(x - 14.0, y - 17.0) <= 1.5 && z <= cz; }
		// Ignores the pocket and the tube on purpose: the expected body has both filled.
		bool inBody(int x, int y, int z) const { return std::hypot(x - cx, y - cy, z - cz) <= radius; }
		// The ball ends at y = 29, which leaves three rows of air before the table. The two are
		// separate objects, and only the body may be labelled.
		static bool inTable(int y) { return y >= 33 && y <= 34; }

		std::unique_ptr<SharedImageSet> volume() const
		{
			ImageDescriptor desc(PixelType::UShort, 40, 40, depth);
			desc.shift = 1024;
			desc.setSpacing(Eigen::Vector3d::Ones(), true);
			auto image = TypedImage<unsigned short>::create(desc);
			for (int z = 0; z < depth; ++z)
				for (int y = 0; y < 40; ++y)
					for (int x = 0; x < 40; ++x)
					{
						double hu = -1000;
						if (inTable(y))
							hu = 300;
						else if (inBody(x, y, z) && !inPocket(x, y, z) && !inTube(x, y, z))
							hu = 40 + (x * 3 + y * 7 + z) % 11;
						// The shift keeps the values positive in unsigned storage: air at -1000
						// becomes 24, and tissue of 40 to 50 becomes 1064 to 1074.
						image->at(x, y, z) = static_cast<unsigned short>(hu + 1024);
					}
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
			// The modality decides both whether the volume is accepted and which threshold applies
			// by default.
			set->setModality(Data::CT);
			return set;
		}

		// Voxels where the label map and the expected body (ball with all it encloses) differ;
		// nothing when the map is not an 8-bit map of the phantom's size.
		std::optional<int> mismatches(const SharedImageSet& labels) const
		{
			const auto* map = dynamic_cast<const TypedImage<unsigned char>*>(labels.mem(0));
			if (!map || map->dimensions() != Eigen::Vector3i(40, 40, depth))
				return std::nullopt;
			// Missing and surplus voxels each add one, so the two kinds of error cannot cancel
			// out.
			int wrong = 0;
			for (int z = 0; z < depth; ++z)
				for (int y = 0; y < 40; ++y)
					for (int x = 0; x < 40; ++x)
						wrong += (map->at(x, y, z) != 0) != inBody(x, y, z);
			return wrong;
		}
	};

	// The cast relies on createCompatible creating this very type. The caller owns the object.
	std::unique_ptr<SkinSegmentationAlgorithm> skinAlgorithm(SharedImageSet& set)
	{
		DataList list;
		list.add(&set);
		Algorithm* raw = nullptr;
		EXPECT_TRUE(SkinSegmentationAlgorithm::createCompatible(list, &raw));
		return std::unique_ptr<SkinSegmentationAlgorithm>(static_cast<SkinSegmentationAlgorithm*>(raw));
	}
}

TEST(SkinSegmentationAlgorithm, BodyWithPocketsFilledWithoutTheTable)
{
	struct Case
	{
		bool padding;
		double resampleSpacing;
		// Highest number of differing voxels accepted. The 900 for the 2 mm working grid is about
		// 3.5 percent of the 25600 voxels; on the volume's own grid the match must be exact.
		int allowed;
	};
	// Padding must not change the result; a coarser working grid may move the outline by a voxel.
	for (const Case& c : {Case{false, 0.0, 0}, Case{true, 0.0, 0}, Case{false, 2.0, 900}})
	{
		// Padding also pads z, where the padded air would open the tube to the outside.
		const SkinPhantom phantom{16, 8, !c.padding};
		auto volume = phantom.volume();
		auto skin = skinAlgorithm(*volume);
		skin->padding.setValue(c.padding);
		skin->resampleSpacing.setValue(c.resampleSpacing);
		// Closing is switched off so that it neither moves the outline nor fills the pocket in
		// place of the filling step under test.
		skin->closingKernelSize.setValue(0);
		skin->compute();
		ASSERT_EQ(skin->status(), Algorithm::Success);
		auto output = skin->takeOutput();
		// Without subvoxel refinement there is no point cloud, so the label map is the only
		// output.
		ASSERT_EQ(output.size(), 1);
		auto labels = output.extractFirstImage();
		ASSERT_TRUE(labels);
		EXPECT_EQ(labels->modality(), Data::LABEL);
		const std::optional<int> wrong = phantom.mismatches(*labels);
		ASSERT_TRUE(wrong.has_value()) << "the label map is not an 8-bit map of the phantom's 40 x 40 x 16 voxels";
		EXPECT_LE(*wrong, c.allowed) << "padding " << c.padding << " spacing " << c.resampleSpacing;
		const auto* component = labels->components().get<LabelDataComponent>();
		ASSERT_TRUE(component && component->labelConfig(1));
		EXPECT_EQ(component->labelConfig(1)->name, "Skin");
		EXPECT_TRUE(component->labelConfig(1)->color.isApprox(Eigen::Vector4d(1.0, 0.7, 0.5, 1.0)));
	}
}

TEST(SkinSegmentationAlgorithm, ThresholdByModalityAndMean)
{
	auto ct = SkinPhantom().volume();
	// The threshold is in HU, not in stored values: -400 lies between air at -1000 and tissue at
	// 40, whereas the phantom stores no negative number at all.
	EXPECT_EQ(SkinSegmentationAlgorithm(*ct).effectiveThreshold(), -400.0);

	ImageDescriptor desc(PixelType::UShort, 4, 4, 4);
	auto mr = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<unsigned short>::create(desc)));
	// A constant volume makes the mean exactly 300, whichever voxels are sampled.
	static_cast<TypedImage<unsigned short>*>(mr->mem(0))->fill(300);
	mr->setModality(Data::MR);
	SkinSegmentationAlgorithm byMean(*mr);
	EXPECT_DOUBLE_EQ(byMean.effectiveThreshold(), 200.0);
	// An explicit threshold takes precedence over the one from the mean, and it applies to an
	// existing object at once.
	byMean.threshold.setValue(55.0);
	EXPECT_EQ(byMean.effectiveThreshold(), 55.0);

	ImageDescriptor floatDesc(PixelType::Float, 4, 4, 4);
	floatDesc.scale = 2.0;
	floatDesc.shift = 1.0;
	auto other = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<float>::zeros(floatDesc)));
	other->setModality(Data::MR);
	// For an all-zero volume the threshold is 20 in stored units. Converted by stored / scale -
	// shift this gives 9; the same rule turns the phantom's 24 back into -1000.
	EXPECT_DOUBLE_EQ(SkinSegmentationAlgorithm(*other).effectiveThreshold(), 20.0 / 2.0 - 1.0);

	// Only the modality changes here, so it alone causes the refusal.
	other->setModality(Data::NM);
	DataList list;
	list.add(other.get());
	EXPECT_FALSE(SkinSegmentationAlgorithm::createCompatible(list, nullptr));
}

TEST(SkinSegmentationAlgorithm, SubvoxelPointsLieOnTheBall)
{
	// A whole ball inside the volume, without the tube: its surface is the skin.
	const SkinPhantom phantom{30, 15, false};
	auto volume = phantom.volume();
	auto skin = skinAlgorithm(*volume);
	skin->applySubvoxelRefinement.setValue(true);
	skin->compute();
	ASSERT_EQ(skin->status(), Algorithm::Success);
	auto output = skin->takeOutput();
	ASSERT_EQ(output.size(), 2);
	const auto* cloud = dynamic_cast<const PointCloud*>(output.get(1));
	ASSERT_TRUE(cloud);
	// The ball's surface measures about 1810 square millimetres, so 500 points is a modest demand.
	// It also keeps the percentile indices below from resting on a handful of points.
	ASSERT_GT(cloud->size(), 500);
	// The ball's centre in the volume's centred image coordinates.
	const Eigen::Vector3d centre(SkinPhantom::cx - 19.5, SkinPhantom::cy - 19.5, phantom.cz - 14.5);
	// Image coordinates have their origin in the middle of the grid, (40 - 1) / 2 = 19.5 and (30 -
	// 1) / 2 = 14.5, which puts the ball's centre at (0.5, -2.5, 0.5).
	std::vector<double> distances;
	for (const Eigen::Vector3d& p : cloud->points())
		distances.push_back(std::abs((p - centre).norm() - SkinPhantom::radius));
	std::sort(distances.begin(), distances.end());
	// The median and the 95th percentile tolerate a few stray points. Points on the inner pocket
	// would be at least 5 mm off and those on the table farther than 3 mm, so a cloud with many of
	// either fails.
	EXPECT_LE(distances[distances.size() / 2], 0.5);
	EXPECT_LE(distances[distances.size() * 95 / 100], 0.8);
}

TEST(SkinSegmentationAlgorithm, HundredsOfPocketsAreAllFilled)
{
	// A block of tissue with 324 one-voxel air pockets: more background regions than 8-bit
	// labels can tell apart.
	ImageDescriptor desc(PixelType::Short, 64, 64, 12);
	// Signed storage holds HU directly, so this volume needs no shift.
	auto image = TypedImage<short>::create(desc);
	image->fill(-1000);
	// The block leaves two columns and rows of air at each side but runs through all slices, so
	// the outside air is connected around it.
	for (int z = 0; z < 12; ++z)
		for (int y = 2; y < 62; ++y)
			for (int x = 2; x < 62; ++x)
				image->at(x, y, z) = 40;
	// Pockets sit at 5, 8, and so on up to 56, with two tissue voxels between neighbours, so none
	// of the 18 x 18 = 324 merge.
	for (int j = 0; j < 18; ++j)
		for (int i = 0; i < 18; ++i)
			image->at(5 + 3 * i, 5 + 3 * j, 6) = -1000;
	SharedImageSet volume(std::shared_ptr<MemImage>(std::move(image)));
	volume.setModality(Data::CT);
	SkinSegmentationAlgorithm skin(volume);
	// Closing could fill one-voxel holes by itself and hide a failure of the region filling.
	skin.closingKernelSize.setValue(0);
	skin.compute();
	ASSERT_EQ(skin.status(), Algorithm::Success);
	auto labels = skin.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	const auto* map = static_cast<const TypedImage<unsigned char>*>(labels->mem(0));
	int unfilled = 0;
	for (int j = 0; j < 18; ++j)
		for (int i = 0; i < 18; ++i)
			unfilled += map->at(5 + 3 * i, 5 + 3 * j, 6) == 0;
	EXPECT_EQ(unfilled, 0);
	// Outside air must stay unlabelled; a map filled with ones would otherwise pass the pocket
	// check.
	EXPECT_EQ(map->at(0, 0, 6), 0);
}

TEST(SkinSegmentationAlgorithm, SubvoxelPointsLieOnTheBallInWorldCoordinates)
{
	// A ball of radius 10 mm on a 40 x 36 x 24 grid of spacing 0.8 x 1.0 x 1.25 whose voxel i lies
	// at the world position origin + i * spacing: the points must lie on that ball in the world.
	const Eigen::Vector3i dims(40, 36, 24);
	// Spacing and origin differ on each axis, so a swapped axis or a wrong sign moves the points
	// visibly.
	const Eigen::Vector3d spacing(0.8, 1.0, 1.25), origin(10.8, -20.0, 35.0);
	// The way from the first voxel to the grid's centre: (39 * 0.8, 35 * 1.0, 23 * 1.25) / 2 =
	// (15.6, 17.5, 14.375).
	const Eigen::Vector3d centred = (dims - Eigen::Vector3i::Ones()).cast<double>().cwiseProduct(spacing) / 2.0;
	// The extra offset keeps the ball off the grid's centre, so points that were wrongly centred
	// on the image would miss it. The centre comes to (27.7, -3.2, 50.275).
	const Eigen::Vector3d centre = origin + centred + Eigen::Vector3d(1.3, -0.7, 0.9);
	constexpr double radius = 10.0;
	ImageDescriptor desc(PixelType::UShort, dims.x(), dims.y(), dims.z());
	desc.shift = 1024;
	desc.setSpacing(spacing, true);
	auto image = TypedImage<unsigned short>::create(desc);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				const Eigen::Vector3d world = origin + Eigen::Vector3d(x, y, z).cwiseProduct(spacing);
				image->at(x, y, z) = (world - centre).norm() <= radius ? 40 + 1024 : -1000 + 1024;
			}
	SharedImageSet volume(std::shared_ptr<MemImage>(std::move(image)));
	volume.setModality(Data::CT);
	Eigen::Matrix4d worldToImage = Eigen::Matrix4d::Identity();
	// Maps world to image, hence the minus sign: the grid's centre at (26.4, -2.5, 49.375) goes to
	// zero, and the first voxel goes to -centred.
	worldToImage.block<3, 1>(0, 3) = -(origin + centred);
	volume.setMatrix(worldToImage);

	SkinSegmentationAlgorithm skin(volume);
	skin.applySubvoxelRefinement.setValue(true);
	skin.compute();
	ASSERT_EQ(skin.status(), Algorithm::Success);
	auto output = skin.takeOutput();
	ASSERT_EQ(output.size(), 2);
	const auto* cloud = dynamic_cast<const PointCloud*>(output.get(1));
	ASSERT_TRUE(cloud);
	ASSERT_GT(cloud->size(), 500);
	std::vector<double> distances;
	// World points, not image points: the cloud has to carry the volume's placement for these
	// distances to be small.
	for (const Eigen::Vector3d& p : cloud->worldPoints())
		distances.push_back(std::abs((p - centre).norm() - radius));
	std::sort(distances.begin(), distances.end());
	EXPECT_LE(distances[distances.size() / 2], 0.5);
	// Wider than the 0.8 used for the 1 mm phantom, since slices here are 1.25 mm apart.
	EXPECT_LE(distances[distances.size() * 95 / 100], 1.0);
}

TEST(SkinSegmentationAlgorithm, UnusableSettingsAreRefusedWithTheirRanges)
{
	// On a 40 x 40 x 16 grid of 1 mm a working grid of 4 voxels along z allows at most 4 mm.
	auto volume = SkinPhantom().volume();
	SkinSegmentationAlgorithm published(*volume);
	// The limits are published as text attributes. The cases below check that compute() enforces
	// them as well: 16 mm at a spacing of 4.5 would leave fewer than four voxels.
	EXPECT_EQ(published.resampleSpacing.attribute("min"), "0");
	EXPECT_EQ(published.resampleSpacing.attribute("max"), "4");
	EXPECT_EQ(published.paddingSize.attribute("min"), "0");
	EXPECT_EQ(published.closingKernelSize.attribute("min"), "0");
	EXPECT_EQ(published.mattingKernelSize.attribute("min"), "0");
	// The position in this list is the entry's number, from Clamp = 0 to Zero = 3, so 99 and -1
	// both fall outside.
	EXPECT_EQ(published.paddingMode.attribute("values"), "Clamp,Mirror,Minimum,Zero");
	EXPECT_EQ(published.paddingMode.paramType, PropertiesDetail::ParamType::Enumeration);

	// NaN compares false with both limits, so a plain check for too small or too large would let
	// it through; it needs cases of its own.
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* name;
		std::function<void(SkinSegmentationAlgorithm&)> set;
		// Only a part of the logged text, enough to show which setting was named.
		const char* message;
	} cases[] = {
		{"spacing 1e12", [](auto& s) { s.resampleSpacing.setValue(1e12); }, "resampleSpacing"},
		{"spacing 4.5", [](auto& s) { s.resampleSpacing.setValue(4.5); }, "resampleSpacing"},
		{"spacing -1", [](auto& s) { s.resampleSpacing.setValue(-1.0); }, "resampleSpacing"},
		{"spacing nan", [nan](auto& s) { s.resampleSpacing.setValue(nan); }, "resampleSpacing"},
		{"padding -3", [](auto& s) { s.padding.setValue(true); s.paddingSize.setValue(-3); }, "paddingSize"},
		{"padding 1e6", [](auto& s) { s.padding.setValue(true); s.paddingSize.setValue(1000000); }, "paddingSize"},
		{"paddingMode 99", [](auto& s) { s.padding.setValue(true); s.paddingMode.setValue(ImageProcessing::PaddingMode(99)); },
		 "paddingMode 99 is not one of the entries 0 to 3 (Clamp,Mirror,Minimum,Zero)"},
		{"paddingMode -1 unused", [](auto& s) { s.paddingMode.setValue(ImageProcessing::PaddingMode(-1)); },
		 "paddingMode -1 is not one of the entries"},
		{"threshold nan", [nan](auto& s) { s.threshold.setValue(nan); }, "threshold must be a finite number"},
		{"threshold -inf", [inf](auto& s) { s.threshold.setValue(-inf); }, "threshold must be a finite number"},
	};
	// The padding sizes are tried with padding switched on, but mode -1 is set with padding off
	// and must be refused all the same.
	for (const Case& c : cases)
	{
		SkinSegmentationAlgorithm skin(*volume);
		c.set(skin);
		// A new capture for each case, opened before compute(), so a message from an earlier case
		// cannot satisfy the check.
		Log::Capture log;
		skin.compute();
		EXPECT_EQ(skin.status(), Algorithm::Error) << c.name;
		EXPECT_TRUE(log.contains(c.message, Log::Error)) << c.name;
		// A refused run must leave no output that a caller could take for a result.
		EXPECT_EQ(skin.takeOutput().size(), 0) << c.name;
	}
}
