// The algorithm factory, registry, synchronous execution and data model.
#include "sdk/core/Log.h"
#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quorvane;

namespace
{
	// Accepts exactly one image set; its behaviour is steered by static switches.
	struct FakeAlgorithm : Algorithm
	{
		// The switches are static because createCompatible runs before an instance exists. They
		// keep their values between tests, so the fixture resets them.
		static inline bool throwOnCreate = false;
		// Makes the hook return true while leaving the caller's pointer untouched.
		static inline bool claimWithoutCreating = false;
		static inline int statusToSet = Success;
		// Number of live objects, OtherAlgorithm included. The fixture does not reset it, so it
		// returns to 0 only if the objects created are also destroyed.
		static inline int instances = 0;

		explicit FakeAlgorithm(SharedImageSet* input)
			: m_input(input)
		{
			++instances;
		}
		~FakeAlgorithm() override { --instances; }

		// Serves two purposes: with a null `a` it only answers whether the data fits, otherwise it
		// also stores a new object there, which the caller then owns.
		static bool createCompatible(const DataList& data, Algorithm** a)
		{
			if (throwOnCreate)
				throw std::runtime_error("broken input");
			if (data.size() != 1 || !data.getImage())
				return false;
			if (a && !claimWithoutCreating)
				*a = new FakeAlgorithm(data.getImage());
			return true;
		}

		void compute() override
		{
			// The output is built whatever the status, so when execute returns nothing, that was
			// decided by the status and not by a missing result.
			setStatus(statusToSet);
			m_output = std::make_unique<SharedImageSet>();
			m_output->setName("copy of " + m_input->name());
		}
		OwningDataList takeOutput() override
		{
			OwningDataList out;
			// Moves the result out, so m_output is null afterwards and the output can be taken
			// only once per compute.
			out.add(std::move(m_output));
			return out;
		}

		Parameter<int> size{"size", 3, this};
		// Borrowed: the image set must live until compute has read its name.
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};

	// A second type that tells factories and ids apart. Its own createCompatible hides the
	// inherited one, so it builds an OtherAlgorithm and ignores the throwing and claiming
	// switches.
	struct OtherAlgorithm : FakeAlgorithm
	{
		using FakeAlgorithm::FakeAlgorithm;
		static bool createCompatible(const DataList& data, Algorithm** a)
		{
			if (data.size() != 1 || !data.getImage())
				return false;
			if (a)
				*a = new OtherAlgorithm(data.getImage());
			return true;
		}
	};

	class AlgorithmFrameworkTest : public ::testing::Test
	{
	protected:
		// Needed before each test of this fixture, because some tests end with a switch still set,
		// such as claimWithoutCreating.
		void SetUp() override
		{
			FakeAlgorithm::throwOnCreate = false;
			FakeAlgorithm::claimWithoutCreating = false;
			FakeAlgorithm::statusToSet = Algorithm::Success;
			image.setName("input");
		}
		SharedImageSet image;
	};
}

TEST_F(AlgorithmFrameworkTest, RegistrationPrefixesIdsAndRefusesDuplicates)
{
	Log::Capture capture;
	AlgorithmFactory factory("Test");
	factory.registerAlgorithm<FakeAlgorithm>("Fake", "Segmentation;Do Fake Things");
	// Another type and menu path under the same id: the first registration stays and the second is
	// dropped with a warning.
	factory.registerAlgorithm<OtherAlgorithm>("Fake", "Segmentation;Another");
	ASSERT_EQ(factory.algorithmDescriptors().size(), 1u);
	EXPECT_EQ(factory.algorithmDescriptors()[0].id, "Test.Fake");
	EXPECT_EQ(factory.algorithmDescriptors()[0].menuPath, "Segmentation;Do Fake Things");
	EXPECT_TRUE(capture.contains("Algorithm already registered: Test.Fake", Log::Warning));
	// With true the short id is found without its factory prefix; with false the same short id
	// finds nothing.
	EXPECT_NE(factory.algorithmDescriptor("Fake", true), nullptr);
	EXPECT_EQ(factory.algorithmDescriptor("Fake", false), nullptr);
}

TEST_F(AlgorithmFrameworkTest, CreatorStampsFactoryInfoAndCompatibilityTestCreatesNothing)
{
	AlgorithmFactory factory("Test");
	factory.registerAlgorithm<FakeAlgorithm>("Fake", "Segmentation;Extract Mesh");
	const auto& d = factory.algorithmDescriptors()[0];
	DataList data{&image};
	EXPECT_TRUE(d.isCompatible(data));
	// The compatibility question was answered yes, yet no algorithm was constructed for it.
	EXPECT_EQ(FakeAlgorithm::instances, 0);
	EXPECT_FALSE(d.isCompatible(DataList{}));

	auto algorithm = d.create(data);
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->factoryInfo().id, "Test.Fake");
	// The name is the last part of the menu path, after the semicolon.
	EXPECT_EQ(algorithm->factoryInfo().name, "Extract Mesh");
	ASSERT_EQ(algorithm->inputs().size(), 1);
	// The algorithm records the very image set it was given, not a copy.
	EXPECT_EQ(algorithm->inputs()[0], &image);
	EXPECT_EQ(factory.idOf(*algorithm), "Test.Fake");
}

TEST_F(AlgorithmFrameworkTest, CreatorTurnsFailuresIntoNullWithoutLeaks)
{
	AlgorithmFactory factory("Test");
	factory.registerAlgorithm<FakeAlgorithm>("Fake", "Segmentation;Extract Mesh");
	const auto& d = factory.algorithmDescriptors()[0];
	DataList data{&image};

	{
		Log::Capture capture;
		FakeAlgorithm::throwOnCreate = true;
		// The exception must not leave create: it becomes a null result and an error message made
		// of the menu path and the exception's text.
		EXPECT_EQ(d.create(data), nullptr);
		EXPECT_TRUE(capture.contains("Cannot create algorithm Segmentation;Extract Mesh: broken input", Log::Error));
	}
	{
		// Above the error level the creator stays silent but still returns null.
		Log::Capture capture(5);
		// The hook still throws here, as the switch stays on from the block above.
		EXPECT_EQ(d.create(data), nullptr);
		EXPECT_TRUE(capture.messages().empty());
	}
	// Has to be off before the next block, or the hook would throw before it looks at the data and
	// the log would not stay empty.
	FakeAlgorithm::throwOnCreate = false;
	{
		Log::Capture capture;
		// A plain refusal and a claim without an object both give null, and neither counts as an
		// error worth logging.
		EXPECT_EQ(d.create(DataList{}), nullptr);
		FakeAlgorithm::claimWithoutCreating = true;
		EXPECT_EQ(d.create(data), nullptr);
		EXPECT_TRUE(capture.messages().empty());
	}
	EXPECT_EQ(FakeAlgorithm::instances, 0);
}

TEST_F(AlgorithmFrameworkTest, ExecuteReturnsOutputOnSuccessOrUnknownStatusOnly)
{
	Properties settings;
	settings.setParam("size", 7);
	struct Case
	{
		int status;
		bool hasOutput;
	};
	// Success and Unknown deliver output; the other two codes, one small and one large, must not.
	for (Case c : {Case{Algorithm::Success, true}, Case{Algorithm::Unknown, true}, Case{1, false}, Case{1000, false}})
	{
		Log::Capture capture;
		FakeAlgorithm::statusToSet = c.status;
		auto out = AlgorithmUtils::execute<FakeAlgorithm>(DataList{&image}, settings);
		EXPECT_EQ(out.has_value(), c.hasOutput) << c.status;
		if (out)
		{
			ASSERT_EQ(out->size(), 1);
			// "input" is the name given in SetUp, so this shows that compute ran on the image
			// passed in.
			EXPECT_EQ(out->get(0)->name(), "copy of input");
		}
		else
			EXPECT_TRUE(capture.contains("Execution of algorithm failed, returned status code: " + std::to_string(c.status)));
	}
	// execute has destroyed its algorithm after the failing rows as well as the successful ones.
	EXPECT_EQ(FakeAlgorithm::instances, 0);
}

TEST_F(AlgorithmFrameworkTest, ExecuteRefusesIncompatibleDataAndHooksThatConstructNothing)
{
	Log::Capture capture;
	EXPECT_FALSE(AlgorithmUtils::execute<FakeAlgorithm>(DataList{}, Properties()).has_value());
	EXPECT_TRUE(capture.contains("Called execute with incompatible input data list.", Log::Error));
	// Without this the second check could be met by the message from the first call.
	capture.clear();
	FakeAlgorithm::claimWithoutCreating = true;
	EXPECT_FALSE(AlgorithmUtils::execute<FakeAlgorithm>(DataList{&image}, Properties()).has_value());
	EXPECT_TRUE(capture.contains("Called execute with incompatible input data list."));
}

TEST_F(AlgorithmFrameworkTest, ExecuteOnImageListWrapsImagesWithoutOwningThem)
{
	auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1, 1));
	// The hook accepts exactly one image set, so success here means the null entry was skipped and
	// the frame alone was wrapped.
	auto out = AlgorithmUtils::execute<FakeAlgorithm>(std::vector<SharedImage*>{static_cast<SharedImage*>(nullptr), frame.get()}, Properties());
	ASSERT_TRUE(out.has_value());
	// The wrapper was made from a raw pointer and takes no share in the frame, so the test's
	// pointer stays the only owner.
	EXPECT_EQ(frame.use_count(), 1);
	// Only null images: the algorithm sees an empty list and refuses it.
	EXPECT_FALSE(AlgorithmUtils::execute<FakeAlgorithm>(std::vector<SharedImage*>{static_cast<SharedImage*>(nullptr)}, Properties()).has_value());
}

TEST(FactoryRegistry, CreatesAlgorithmsByIdAcrossFactories)
{
	auto& registry = FactoryRegistry::get();
	// The registry is shared by the whole process. Clearing it here and at the end keeps other
	// factories out of the counts below and leaves none behind.
	registry.clear();
	auto a = std::make_unique<AlgorithmFactory>("A");
	a->registerAlgorithm<FakeAlgorithm>("Fake", "Segmentation;Fake");
	auto b = std::make_unique<AlgorithmFactory>("B");
	b->registerAlgorithm<OtherAlgorithm>("Other", "Segmentation;Other");
	registry.addAlgorithmFactory(std::move(a));
	registry.addAlgorithmFactory(std::move(b));

	SharedImageSet image;
	auto created = registry.instantiateAlgorithm("B.Other", DataList{&image});
	ASSERT_NE(created, nullptr);
	// Checks the concrete type, since a FakeAlgorithm would also be a valid non-null result.
	EXPECT_NE(dynamic_cast<OtherAlgorithm*>(created.get()), nullptr);
	EXPECT_EQ(registry.instantiateAlgorithm("B.Missing", DataList{&image}), nullptr);
	// One descriptor from each of the two factories, as both algorithms accept a single image.
	EXPECT_EQ(registry.compatibleDescriptors(DataList{&image}).size(), 2u);
	EXPECT_TRUE(registry.compatibleDescriptors(DataList{}).empty());
	registry.clear();
}

TEST(DataModel, LinkDataExtendsOneLinkOrMergesSeveral)
{
	DataModel model;
	Data* items[5];
	// `d` refers to the array slot itself, so the loop fills `items`. The model owns the sets and
	// these pointers only borrow them.
	for (auto*& d : items)
		d = model.add(std::make_unique<SharedImageSet>());

	// An empty list gives null and leaves no empty link behind.
	EXPECT_EQ(model.linkData<LinkPose>({}), nullptr);
	EXPECT_TRUE(model.links().empty());

	LinkPose* first = model.linkData<LinkPose>({items[0], items[1]});
	ASSERT_NE(first, nullptr);
	// One of the two is already linked: that link is extended and returned.
	EXPECT_EQ(model.linkData<LinkPose>({items[1], items[2]}), first);
	// Items 0 and 1 plus item 2: the shared item 1 is not entered twice.
	EXPECT_EQ(first->items().size(), 3);

	LinkPose* second = model.linkData<LinkPose>({items[3], items[4]});
	ASSERT_NE(second, first);
	// Items of two different links: both are replaced by one link holding everything once.
	LinkPose* merged = model.linkData<LinkPose>({items[0], items[3]});
	ASSERT_EQ(model.links().size(), 1u);
	EXPECT_EQ(model.links()[0].get(), merged);
	// Three items from the first link and two from the second.
	EXPECT_EQ(merged->items().size(), 5);
	// The items named in the call come first, in the call's order, ahead of those taken over from
	// the old links.
	EXPECT_EQ(merged->items()[0], items[0]);
	EXPECT_EQ(merged->items()[1], items[3]);

	// Removing an item drops it from the link as well.
	model.remove(items[4]);
	EXPECT_EQ(merged->items().size(), 4);
}

TEST(DataModel, OwnsItemsAndSignalsAdditionAndRemoval)
{
	DataModel model;
	int added = 0, removed = 0;
	model.signalDataAdded.connect([&](Data*) { ++added; });
	model.signalDataRemoved.connect([&](Data*) { ++removed; });
	bool deleted = false;
	auto set = std::make_unique<SharedImageSet>();
	// Connected before the set is moved into the model, as `set` is null after that.
	set->dataDeleted.connect([&](const Data*) { deleted = true; });
	Data* item = model.add(std::move(set), "named");
	EXPECT_EQ(item->name(), "named");
	// Null is passed back and not announced: the count of additions below stays at 1.
	EXPECT_EQ(model.add(nullptr), nullptr);
	EXPECT_TRUE(model.remove(item));
	// The item no longer exists, so the model may only compare its address and must not look into
	// it. The failed removal sends no second signal.
	EXPECT_FALSE(model.remove(item));
	EXPECT_EQ(added, 1);
	EXPECT_EQ(removed, 1);
	EXPECT_TRUE(deleted);
}
