/*
 * Checks the two list types for data items. DataList keeps plain pointers to items that live
 * elsewhere and answers queries by kind and modality, while OwningDataList takes unique_ptrs,
 * hands images back through its extract methods and destroys what is left. makeSet supplies the
 * images; its slice count decides the kind, one slice giving IMAGE and five giving VOLUME.
 */
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	std::unique_ptr<SharedImageSet> makeSet(const std::string& name, Data::Modality modality, int slices = 1)
	{
		auto set = std::make_unique<SharedImageSet>(MemImage::zeros(ImageDescriptor(PixelType::UByte, 2, 2, slices)));
		set->setName(name);
		set->setModality(modality);
		return set;
	}

	struct Note : Data
	{
		Kind kind() const override { return TABLE; }
	};
}

TEST(DataList, QueriesByKindAndModalityWithZeroMeaningAny)
{
	auto ct = makeSet("ct", Data::CT, 5);
	auto label = makeSet("label", Data::LABEL, 5);
	auto slice = makeSet("slice", Data::MR);
	Note note;
	DataList list{ct.get(), &note, label.get(), slice.get()};

	EXPECT_EQ(list.getImages().size(), 3u);
	EXPECT_EQ(list.getImages(Data::VOLUME), (std::vector<SharedImageSet*>{ct.get(), label.get()}));
	// UNKNOWN leaves the kind open, so the modality alone selects.
	EXPECT_EQ(list.getImages(Data::UNKNOWN, Data::LABEL), (std::vector<SharedImageSet*>{label.get()}));
	// Both conditions must hold: the CT set has five slices and is therefore a VOLUME.
	EXPECT_TRUE(list.getImages(Data::IMAGE, Data::CT).empty());
	EXPECT_EQ(list.getImage(Data::IMAGE), slice.get());
	EXPECT_EQ(list.getImage(Data::MESH), nullptr);
	EXPECT_EQ(list.getFirst(Data::TABLE), &note);
	EXPECT_EQ(list.getFirst(), ct.get());
	EXPECT_EQ(list.getOfType<Note>(), std::vector<Note*>{&note});

	// Removing the note at position 1 moves the label from 2 to 1.
	EXPECT_EQ(list.index(label.get()), 2);
	EXPECT_TRUE(list.remove(&note));
	EXPECT_FALSE(list.remove(&note));
	EXPECT_EQ(list.index(label.get()), 1);
	// Valid positions are now 0 to 2; one past the end gives null, and adding null changes
	// nothing.
	EXPECT_EQ(list.get(3), nullptr);
	list.add(nullptr);
	EXPECT_EQ(list.size(), 3);
}

TEST(OwningDataList, ExtractsImagesAndDestroysTheRestBackToFront)
{
	// Declared first so that it outlives both the list and the extracted set, whose deletion
	// signals write into it.
	std::vector<std::string> destroyed;
	auto track = [&](Data& d) {
		d.dataDeleted.connect([&destroyed](const Data* item) { destroyed.push_back(item->name()); });
	};
	std::unique_ptr<SharedImageSet> extracted;
	{
		OwningDataList list;
		auto first = makeSet("first", Data::MR);
		auto label = makeSet("label", Data::LABEL);
		auto note = std::make_unique<Note>();
		note->setName("note");
		auto last = makeSet("last", Data::CT);
		track(*first);
		track(*label);
		track(*note);
		track(*last);
		list.add(std::move(first));
		list.add(nullptr);
		list.add(std::move(label));
		list.add(std::move(note));
		list.add(std::move(last));
		EXPECT_EQ(list.size(), 4);

		// The label leaves the list alive, so its name is missing from the deletion order checked
		// below.
		extracted = list.extractFirstImage(Data::UNKNOWN, Data::LABEL);
		ASSERT_NE(extracted, nullptr);
		EXPECT_EQ(extracted->name(), "label");
		EXPECT_EQ(list.size(), 3);
		// Each set here has a single slice, so no VOLUME is found and the list stays as it is.
		EXPECT_EQ(list.extractFirstImage(Data::VOLUME), nullptr);
		EXPECT_EQ(list.dataListView().getImages().size(), 2u);
		EXPECT_TRUE(destroyed.empty());
	}
	// The reverse of the order in which the items were added.
	EXPECT_EQ(destroyed, (std::vector<std::string>{"last", "note", "first"}));
}

TEST(OwningDataList, ExtractAllImagesKeepsOrderAndLeavesOtherItems)
{
	std::vector<std::unique_ptr<SharedImageSet>> sets;
	sets.push_back(makeSet("a", Data::CT));
	sets.push_back(makeSet("b", Data::MR));
	OwningDataList list(std::move(sets));
	list.add(std::make_unique<Note>());
	auto images = list.extractAllImages();
	ASSERT_EQ(images.size(), 2u);
	EXPECT_EQ(images[0]->name(), "a");
	EXPECT_EQ(images[1]->name(), "b");
	// The note moves up to position 0 once both images are gone.
	EXPECT_EQ(list.size(), 1);
	EXPECT_EQ(list.get(0)->kind(), Data::TABLE);
}
