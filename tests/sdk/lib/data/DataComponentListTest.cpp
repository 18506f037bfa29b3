/*
 * Exercises the component list that a Data item carries, together with the component base class
 * and the factory. Adding a component looks for one of the same concrete type and id; a match is
 * assigned into, otherwise the new object is appended and componentsChanged fires. The small
 * structs below are test components, and Item is a bare owner for the list. Later tests cover
 * creation on first access, the first display window, cloning and the factory, whose shared
 * instance keeps registrations until they are removed.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/data/DataComponentFactory.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/data/ImageInfoDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace Quorvane;

namespace
{
	struct Counter : DataComponent<Counter>
	{
		int value = 0;
		std::string id() const override { return "Counter"; }
		bool operator==(const Counter& other) const { return value == other.value; }
	};

	// Adds nothing to its base, so only the exact type can tell the two apart in a lookup.
	struct Derived3d : DisplayOptions3d
	{
	};

	// Stands for a component defined in a scripting language: one class, told apart by id.
	struct PyDataComponent : DataComponent<PyDataComponent>
	{
		PyDataComponent(std::string id, int v)
			: m_id(std::move(id))
			, value(v)
		{
		}
		std::string id() const override { return m_id; }
		// Compares the id too, since two objects of this class may stand for different kinds.
		bool operator==(const PyDataComponent& other) const { return m_id == other.m_id && value == other.value; }
		std::string m_id;
		int value;
	};

	// The second base is how a component asks for its owner; the list calls setParentData when it
	// adds one.
	struct WithParent : DataComponent<WithParent>, DataComponentWithParentInterface
	{
		Data* parent = nullptr;
		std::string id() const override { return "WithParent"; }
		void setParentData(Data* p) override { parent = p; }
		bool operator==(const WithParent&) const { return true; }
	};

	struct Item : Data
	{
	};
}

TEST(DataComponentList, AddingAKindThatIsPresentMergesIntoTheExistingComponent)
{
	Item item;
	int emitted = 0;
	// Connected before the first add, so the counter sees both adds: 1 after the append, still 1
	// after the merge.
	item.components().componentsChanged.connect([&] { ++emitted; });

	auto first = std::make_unique<Counter>();
	first->value = 1;
	Counter* kept = item.components().add(std::move(first));
	EXPECT_EQ(emitted, 1);

	// The value 2 is assigned into the object already stored, so pointers handed out earlier stay
	// usable. Callers must go on with the returned pointer, not with the one they passed in.
	auto second = std::make_unique<Counter>();
	second->value = 2;
	Counter* returned = item.components().add(std::move(second));
	EXPECT_EQ(returned, kept);
	EXPECT_EQ(kept->value, 2);
	EXPECT_EQ(item.components().size(), 1u);
	EXPECT_EQ(emitted, 1);

	// A null component is ignored: nothing is stored, nothing is signalled and null comes back.
	EXPECT_EQ(item.components().add(std::unique_ptr<Counter>()), nullptr);
	EXPECT_EQ(emitted, 1);
}

TEST(DataComponentList, GetMatchesTheExactTypeOnly)
{
	Item item;
	item.components().add(std::make_unique<Derived3d>());
	// Derived3d is a DisplayOptions3d by inheritance, so a lookup by dynamic_cast would wrongly
	// find it here.
	EXPECT_EQ(item.components().get<DisplayOptions3d>(), nullptr);
	EXPECT_NE(item.components().get<Derived3d>(), nullptr);
	// A base-class component is a kind of its own next to the derived one.
	item.components().add(std::make_unique<DisplayOptions3d>());
	EXPECT_EQ(item.components().size(), 2u);
}

TEST(DataComponentList, GetOrCreateAddsOnlyOnce)
{
	Item item;
	int emitted = 0;
	item.components().componentsChanged.connect([&] { ++emitted; });
	ImageInfoDataComponent& a = item.components().getOrCreate<ImageInfoDataComponent>();
	ImageInfoDataComponent& b = item.components().getOrCreate<ImageInfoDataComponent>();
	EXPECT_EQ(&a, &b);
	EXPECT_EQ(emitted, 1);
}

TEST(DataComponentList, ScriptedComponentsAreToldApartByTheirId)
{
	Item item;
	// Both objects have the same C++ type, so the id alone keeps "Notes" and "Scores" apart. The
	// third add repeats "Notes" and merges: a->value goes from 1 to 3 and the size stays 2.
	PyDataComponent* a = item.components().add(std::make_unique<PyDataComponent>("Notes", 1));
	PyDataComponent* b = item.components().add(std::make_unique<PyDataComponent>("Scores", 2));
	EXPECT_NE(a, b);
	EXPECT_EQ(item.components().size(), 2u);
	PyDataComponent* c = item.components().add(std::make_unique<PyDataComponent>("Notes", 3));
	EXPECT_EQ(c, a);
	EXPECT_EQ(a->value, 3);
	EXPECT_EQ(item.components().size(), 2u);
}

TEST(DataComponentList, ComponentsThatAskForTheirParentAreToldOnAppend)
{
	Item item;
	WithParent* c = item.components().add(std::make_unique<WithParent>());
	EXPECT_EQ(c->parent, &item);
	EXPECT_EQ(item.components().parent(), &item);
}

TEST(DataComponentList, LazyAccessCreatesOnAConstantOwnerWithTheOwnerPointer)
{
	SharedImageSet set(MemImage::zeros(ImageDescriptor(PixelType::Short, 2, 2, 1)));
	set.mem(-1)->setValue(-100, 0, 0);
	set.mem(-1)->setValue(300, 1, 1);
	// The shift is subtracted from the stored values: −100 − 100 = −200 and 300 − 100 = 200.
	set.mem(-1)->setShift(100);
	const SharedImageSet& constant = set;
	// Access through a const reference still creates the component and stores it in the set's own
	// list.
	DisplayOptions2d& options = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(constant);
	EXPECT_EQ(&options, set.components().get<DisplayOptions2d>());
	// True range −200 to 200: window 400 around level 0.
	EXPECT_DOUBLE_EQ(options.window(), 400.0);
	EXPECT_DOUBLE_EQ(options.level(), 0.0);
	// The pointer form returns a pointer and passes null through. The extra parentheses keep the
	// comma of the template arguments from splitting the macro's arguments.
	EXPECT_EQ((LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(&constant)), &options);
	EXPECT_EQ((LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(static_cast<const Data*>(nullptr))),
			  nullptr);
	EXPECT_EQ(set.components().size(), 1u);
}

TEST(DisplayOptions2d, TheFirstWindowSpansTheFiniteValuesOnly)
{
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	// Values 2 and 12 with one hostile value in the third voxel: window 10 around level 7,
	// also in true values through a scale of 2 (window 5 around 3.5).
	for (const float hostile : {4.f, inf, -inf, nan})
		for (const double scale : {1.0, 2.0})
		{
			SCOPED_TRACE(::testing::Message() << "hostile " << hostile << ", scale " << scale);
			// A new set for each combination; the value 4 is the harmless control, as it lies
			// between 2 and 12.
			SharedImageSet set(MemImage::zeros(ImageDescriptor(PixelType::Float, 3, 1, 1)));
			auto* data = static_cast<float*>(set.mem(-1)->pointer());
			data[0] = 2.f;
			data[1] = 12.f;
			data[2] = hostile;
			set.mem(-1)->setScale(scale);
			const DisplayOptions2d options(&set);
			EXPECT_DOUBLE_EQ(options.window(), 10.0 / scale);
			EXPECT_DOUBLE_EQ(options.level(), 7.0 / scale);
		}
}

TEST(DataComponent, CloneAssignAndEqualsFollowTheConcreteType)
{
	Counter a;
	a.value = 4;
	auto copy = a.clone();
	EXPECT_TRUE(copy->equals(a));
	// clone() returns a base pointer; the static_cast holds because the copy has the type of its
	// source.
	EXPECT_EQ(static_cast<Counter&>(*copy).value, 4);

	DisplayOptions3d other;
	// Assigning from another type reports false and leaves the target as it was.
	EXPECT_FALSE(a.assign(other));
	EXPECT_FALSE(a.equals(other));
	EXPECT_EQ(a.value, 4);
}

TEST(DataComponentFactory, CreatesRegisteredComponentsById)
{
	auto& factory = DataComponentFactory::instance();
	ASSERT_TRUE(factory.registerComponent("TestCounter", [] { return std::make_unique<Counter>(); }));
	// A taken id and an empty id are both refused.
	EXPECT_FALSE(factory.registerComponent("TestCounter", [] { return std::make_unique<Counter>(); }));
	EXPECT_FALSE(factory.registerComponent("", [] { return std::make_unique<Counter>(); }));
	auto created = factory.create("TestCounter");
	ASSERT_NE(created, nullptr);
	// The key used for registration and the component's own id are independent of each other.
	EXPECT_EQ(created->id(), "Counter");
	EXPECT_EQ(factory.create("Unknown"), nullptr);

	// The return type is spelled out because a lambda that just throws would be deduced to return
	// void.
	factory.registerComponent("TestThrowing", []() -> std::unique_ptr<DataComponentBase> {
		throw std::runtime_error("broken");
	});
	// The capture must exist before create() runs. The factory catches the exception, logs its
	// text and returns null.
	Log::Capture capture(Log::Error);
	EXPECT_EQ(factory.create("TestThrowing"), nullptr);
	EXPECT_TRUE(capture.contains("broken"));
	// Registrations outlive the test, so both are removed; otherwise a repeated run in the same
	// process would fail at the first registerComponent.
	EXPECT_TRUE(factory.unregisterComponent("TestCounter"));
	EXPECT_TRUE(factory.unregisterComponent("TestThrowing"));
	EXPECT_FALSE(factory.isRegistered("TestCounter"));
}
