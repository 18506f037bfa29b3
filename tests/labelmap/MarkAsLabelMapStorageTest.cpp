// Marking an image as a label map under every storage of one-byte images: the labels are the
// image's true values (stored / scale − shift), as for a label map read from a file, so the
// decision to swap the background, the swap itself and the stored label map all meet the same
// values, whatever scale, shift or signedness held them.
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

using namespace Quorvane;

namespace
{
	/// One-byte storage of true values: stored = (true + shift) × scale.
	struct ByteStorage
	{
		PixelType type;
		double scale;
		double shift;
	};

	std::string byteStorageText(const ByteStorage& s)
	{
		std::ostringstream out;
		out << Utils::pixelTypeName(s.type) << " scale " << s.scale << " shift " << s.shift;
		return out.str();
	}

	constexpr int markWidth = 6;

	/// A 6 × 2 image of the true values `value(x, y)` stored as `s` says, of modality CT.
	std::unique_ptr<SharedImageSet> storedBytes(const ByteStorage& s, const std::function<double(int, int)>& value)
	{
		ImageDescriptor desc(s.type, Eigen::Vector3i(markWidth, 2, 1));
		desc.scale = s.scale;
		desc.shift = s.shift;
		auto image = MemImage::create(desc);
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < markWidth; ++x)
			{
				const double stored = desc.originalToStorage(value(x, y));
				image->setValue(stored, x, y);
				EXPECT_EQ(image->value(x, y), stored) << byteStorageText(s) << " cannot hold " << value(x, y);
			}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(Data::CT);
		return set;
	}

	// Every storage holds the true values 0 to 5 exactly.
	const ByteStorage labelStorages[] = {
		{PixelType::UByte, 1.0, 0.0},  {PixelType::UByte, 2.0, 0.0},   {PixelType::UByte, 1.0, 10.0},
		{PixelType::UByte, -1.0, -255.0}, {PixelType::UByte, -2.0, -100.0}, {PixelType::Byte, 1.0, 0.0},
		{PixelType::Byte, -1.0, 0.0},  {PixelType::Byte, 1.0, -100.0},
	};

	/// A label map as the tests expect it: unsigned bytes, scale 1, shift 0, modality LABEL.
	void expectLabelMap(const SharedImageSet& set, const std::function<int(int, int)>& label)
	{
		EXPECT_EQ(set.modality(), Data::LABEL);
		const MemImage* mem = set.mem(0);
		ASSERT_TRUE(mem);
		EXPECT_EQ(mem->type(), PixelType::UByte);
		EXPECT_EQ(mem->scale(), 1.0);
		EXPECT_EQ(mem->shift(), 0.0);
		int wrong = 0;
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < markWidth; ++x)
				wrong += mem->value(x, y) == label(x, y) ? 0 : 1;
		EXPECT_EQ(wrong, 0) << "voxels whose stored label is not the one expected";
	}
}

TEST(MarkAsLabelMapStorage, LabelsAreTheTrueValuesInEveryOneByteStorage)
{
	for (const ByteStorage& s : labelStorages)
	{
		SCOPED_TRACE(byteStorageText(s));
		{
			// A 0/1 mask: the background becomes label 2, hidden in 3D.
			auto mask = storedBytes(s, [](int x, int) { return x < 2 ? 1.0 : 0.0; });
			MarkAsLabelMapAlgorithm algorithm({mask.get()});
			EXPECT_TRUE(algorithm.swapBackgroundValues());
			EXPECT_EQ(algorithm.swapValuesIn(), std::vector<uint16_t>{0});
			EXPECT_EQ(algorithm.swapValuesOut(), std::vector<uint16_t>{2});
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::Success);
			expectLabelMap(*mask, [](int x, int) { return x < 2 ? 1 : 2; });
			const auto* labels = mask->components().get<LabelDataComponent>();
			ASSERT_TRUE(labels);
			EXPECT_EQ(labels->sourceModality(), Data::CT);
			EXPECT_FALSE(labels->labelConfig(2)->visible3d);
		}
		{
			// Labels 0 to 5: nothing swapped, 0 → 6 prepared, every label kept.
			auto image = storedBytes(s, [](int x, int) { return double(x); });
			MarkAsLabelMapAlgorithm algorithm({image.get()});
			EXPECT_FALSE(algorithm.swapBackgroundValues());
			EXPECT_EQ(algorithm.swapValuesOut(), std::vector<uint16_t>{6});
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::Success);
			expectLabelMap(*image, [](int x, int) { return x; });
		}
	}
}

TEST(MarkAsLabelMapStorage, TrueValuesThatAreNoLabelsRefuseTheWholeSelection)
{
	struct Refusal
	{
		const char* name;
		ByteStorage storage;
		double value; ///< the true value of one voxel
		double base;  ///< the others are labels base and base + 1
	};
	const Refusal refusals[] = {
		{"half a label", {PixelType::UByte, 2.0, 0.0}, 0.5, 0.0},
		{"a label above 255", {PixelType::UByte, 1.0, -10.0}, 260.0, 100.0},
		{"a negative value", {PixelType::Byte, 1.0, 0.0}, -3.0, 0.0},
		{"a negative value under a negative scale", {PixelType::UByte, -1.0, -200.0}, -40.0, 0.0},
	};
	for (const Refusal& r : refusals)
	{
		SCOPED_TRACE(r.name);
		// A sound label map beside it stays as it is too.
		auto sound = storedBytes({PixelType::UByte, 1.0, 0.0}, [](int x, int) { return x < 2 ? 1.0 : 0.0; });
		auto image = storedBytes(r.storage, [&r](int x, int y) { return x == 4 && y == 1 ? r.value : r.base + (x < 2 ? 1.0 : 0.0); });
		const std::vector<double> before = {image->mem(0)->value(4, 1), image->mem(0)->value(0, 0),
											image->mem(0)->value(3, 0)};
		MarkAsLabelMapAlgorithm algorithm({sound.get(), image.get()});
		Log::Capture log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
		EXPECT_TRUE(log.contains("is not a label", Log::Error));
		for (const SharedImageSet* set : {sound.get(), image.get()})
			EXPECT_EQ(set->modality(), Data::CT);
		EXPECT_EQ(image->mem(0)->type(), r.storage.type);
		EXPECT_EQ(image->mem(0)->scale(), r.storage.scale);
		EXPECT_EQ(image->mem(0)->shift(), r.storage.shift);
		EXPECT_EQ((std::vector<double>{image->mem(0)->value(4, 1), image->mem(0)->value(0, 0), image->mem(0)->value(3, 0)}),
				  before);
		EXPECT_EQ(sound->mem(0)->value(3, 0), 0.0);
	}
}
