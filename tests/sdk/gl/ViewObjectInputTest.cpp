/*
 * Follows input events from a GUI::View or a view object down to a handler or manipulator, and
 * checks who owns, registers and releases what on the way. The fake receivers answer with preset
 * results and count their calls, so a test can tell an event that was held back from one that was
 * answered with nothing. Destruction is seen through flags that live in the test and outlast the
 * tracked objects. The last test leaves events aside and checks the object list and signal
 * connections of a GlView directly.
 */
#include "GlTestSupport.h"

#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/Manipulator.h"
#include "sdk/gl/TypedViewObject.h"
#include "sdk/gl/View.h"

#include <QMouseEvent>

#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Records its calls and answers with a preset result.
	struct RecordingHandler : GUI::ViewObject::EventHandler
	{
		// `calls` must not be null, since handling an event increments through it unchecked, while
		// `destroyed` may be. Both point into the test, so those variables have to outlive the
		// handler.
		explicit RecordingHandler(GUI::EventResult answer, int* calls, bool* destroyed = nullptr)
			: answer(std::move(answer))
			, calls(calls)
			, destroyed(destroyed)
		{
		}
		~RecordingHandler() override
		{
			if (destroyed)
				*destroyed = true;
		}
		GUI::EventResult handleInputEvent(const GUI::InputEvent&, const GUI::View&) override
		{
			// Counted whatever the answer is, so a handler that answers with an empty result still
			// shows that it was asked.
			++*calls;
			return answer;
		}
		GUI::EventResult answer;
		int* calls;
		bool* destroyed;
	};

	// The flag lies outside the circle, so it can still be read once the circle is gone.
	struct TrackedCircle : GlCircle
	{
		explicit TrackedCircle(bool* destroyed)
			: destroyed(destroyed)
		{
		}
		~TrackedCircle() override { *destroyed = true; }
		bool* destroyed;
	};

	// The text marks which handler an accepted result came from.
	GUI::EventResult acceptedWithText(const std::string& text)
	{
		GUI::EventResult r = GUI::EventResult::accepted();
		r.text = text;
		return r;
	}

	const GUI::MouseEvent press(GUI::MouseEvent::Press, {10, 10}, GUI::LeftButton, GUI::LeftButton);
}

TEST(TypedViewObject, HiddenGlObjectGivesAnEmptyResultWithoutAskingTheHandler)
{
	int calls = 0;
	GUI::TypedViewObject<GlCircle, RecordingHandler> object(std::make_unique<GlCircle>(),
															std::make_unique<RecordingHandler>(acceptedWithText("x"), &calls));
	GUI::View view(GUI::View::ViewSlice, std::make_unique<GlView>(8, 8));
	object.object()->setVisible(false);
	// The handler would accept with "x", so an empty result together with a count of 0 shows that
	// visibility is checked before the handler is involved.
	EXPECT_TRUE(object.handleInputEvent(press, view).isEmpty());
	EXPECT_EQ(calls, 0);

	// Showing the same object again lets the next event through: visibility is looked up per
	// event, not fixed when the object is built.
	object.object()->setVisible(true);
	const GUI::EventResult r = object.handleInputEvent(press, view);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(r.isAccepted());
	EXPECT_EQ(r.text, std::optional<std::string>("x"));
}

TEST(TypedViewObject, NoHandlerOrNoGlObject)
{
	GUI::View view(GUI::View::View2D, std::make_unique<GlView>(8, 8));
	GUI::TypedViewObject<GlCircle, RecordingHandler> withoutHandler(std::make_unique<GlCircle>(), nullptr);
	EXPECT_TRUE(withoutHandler.handleInputEvent(press, view).isEmpty());

	// Without a GL object there is nothing to hide: the handler is asked.
	int calls = 0;
	GUI::TypedViewObject<GlCircle, RecordingHandler> withoutObject(nullptr, std::make_unique<RecordingHandler>(GUI::EventResult{}, &calls));
	EXPECT_TRUE(withoutObject.handleInputEvent(press, view).isEmpty());
	// The handler's own answer is empty here, so only the count tells that it was asked.
	EXPECT_EQ(calls, 1);

	// The dummy object cannot be hidden.
	GUI::TypedViewObject<DummyGlObject, RecordingHandler> dummy(std::make_unique<DummyGlObject>(),
																std::make_unique<RecordingHandler>(GUI::EventResult::accepted(), &calls));
	// Has no lasting effect on this type, so the event below still gets the handler's accepted
	// answer.
	dummy.object()->setVisible(false);
	EXPECT_TRUE(dummy.handleInputEvent(press, view).isAccepted());
}

TEST(TypedViewObject, DestroysHandlerAndGlObject)
{
	bool handlerGone = false, objectGone = false;
	int calls = 0;
	{
		GUI::TypedViewObject<TrackedCircle, RecordingHandler> object(
			std::make_unique<TrackedCircle>(&objectGone),
			std::make_unique<RecordingHandler>(GUI::EventResult{}, &calls, &handlerGone));
	}
	// The inner block has ended, so both destructors have run and written their flags.
	EXPECT_TRUE(handlerGone);
	EXPECT_TRUE(objectGone);
}

TEST(EventResult, CombineKeepsTheStrongerPropagationAndLaterDetails)
{
	GUI::EventResult a;
	// Only `a` sets a cursor. It must survive the combination, because an unset detail in `b` may
	// not erase one that is already there.
	a.cursor = Qt::CrossCursor;
	a.text = "first";
	a.menu = GUI::Menu{{{"A", {}}}};
	GUI::EventResult b = GUI::EventResult::accepted();
	b.text = "second";
	b.menu = GUI::Menu{{{"B", {}}}};
	// The argument counts as the later result: its text replaces "first", while its menu entries
	// are appended, which puts "B" at index 1 after "A".
	a.combine(b);
	EXPECT_TRUE(a.isAccepted());
	EXPECT_EQ(a.cursor, Qt::CrossCursor);
	EXPECT_EQ(a.text, std::optional<std::string>("second"));
	// Stops the test here if the menu is lost, since the next lines dereference it and index its
	// entries.
	ASSERT_TRUE(a.menu);
	ASSERT_EQ(a.menu->entries.size(), 2u);
	EXPECT_EQ(a.menu->entries[1].title, "B");

	// An empty result folds in as nothing, and does not weaken an accepted one.
	GUI::EventResult accepted = GUI::EventResult::accepted();
	accepted.combine(GUI::EventResult{});
	EXPECT_TRUE(accepted.isAccepted());
	EXPECT_FALSE(accepted.text);
}

TEST(GuiView, OffersInputNewestFirstUntilConsumedAndForgetsDestroyedReceivers)
{
	GUI::View view(GUI::View::ViewSlice, std::make_unique<GlView>(8, 8));
	int oldCalls = 0, newCalls = 0;
	GUI::TypedViewObject<DummyGlObject, RecordingHandler> older(std::make_unique<DummyGlObject>(),
																std::make_unique<RecordingHandler>(acceptedWithText("old"), &oldCalls));
	// Held by pointer so that it can be destroyed in mid-test while the view still lists it.
	auto newer = std::make_unique<GUI::TypedViewObject<DummyGlObject, RecordingHandler>>(
		std::make_unique<DummyGlObject>(), std::make_unique<RecordingHandler>(acceptedWithText("new"), &newCalls));
	view.addObject(&older);
	view.addObject(newer.get());
	// Adding a view object also enters its GL object in the GlView underneath.
	EXPECT_TRUE(view.view()->hasObject(newer->glObject()));

	// Both handlers would accept, so "new" with no call to the older one shows that the last added
	// is asked first and that accepting ends the round.
	EXPECT_EQ(view.handleInputEvent(press).text, std::optional<std::string>("new"));
	EXPECT_EQ(oldCalls, 0);

	// There is no removal call: destruction alone has to take the object out of the view's list
	// and the GlView's list, or the next event would go through a dangling pointer.
	newer.reset();
	EXPECT_EQ(view.objects().size(), 1u);
	EXPECT_EQ(view.view()->objects().size(), 1u);
	EXPECT_EQ(view.handleInputEvent(press).text, std::optional<std::string>("old"));
	EXPECT_EQ(oldCalls, 1);
}

namespace
{
	// Consumes mouse events only and keeps what it was given, so a test can compare the Qt event
	// with the GUI event it was made from.
	struct CountingManipulator : Manipulator
	{
		bool sceneEvent(QEvent* event, const GlView&) override
		{
			auto* mouse = dynamic_cast<QMouseEvent*>(event);
			// Other event types are declined without being counted.
			if (!mouse)
				return false;
			lastPosition = mouse->localPos();
			lastButton = mouse->button();
			++calls;
			return true;
		}
		int calls = 0;
		QPointF lastPosition;
		Qt::MouseButton lastButton = Qt::NoButton;
		bool* destroyed = nullptr;
		~CountingManipulator() override
		{
			if (destroyed)
				*destroyed = true;
		}
	};
}

TEST(InteractiveObject, ForwardsInputToItsManipulatorWhileVisibleAndOwnsWhenAsked)
{
	GUI::View view(GUI::View::ViewSlice, std::make_unique<GlView>(8, 8));
	bool circleGone = false, manipulatorGone = false;
	auto* circle = new TrackedCircle(&circleGone);
	auto* manipulator = new CountingManipulator;
	manipulator->destroyed = &manipulatorGone;
	{
		// `true` hands both raw pointers to the object, which deletes them at the end of this
		// block. The test must not delete them itself or use them after it.
		Interactive<GlCircle, Manipulator> object(circle, manipulator, true);
		EXPECT_FALSE(manipulator->requiresFocus());
		const GUI::MouseEvent rightPress(GUI::MouseEvent::Press, {3, 4}, GUI::RightButton, GUI::RightButton);
		EXPECT_TRUE(object.handleInputEvent(rightPress, view).isAccepted());
		EXPECT_EQ(manipulator->lastPosition, QPointF(3, 4));
		EXPECT_EQ(manipulator->lastButton, Qt::RightButton);

		circle->setVisible(false);
		EXPECT_TRUE(object.handleInputEvent(rightPress, view).isEmpty());
		// Still 1 from the first press, so the press on the hidden circle never reached the
		// manipulator.
		EXPECT_EQ(manipulator->calls, 1);
		// Key events do not reach a manipulator's scene events.
		circle->setVisible(true);
		EXPECT_TRUE(object.handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier), view).isEmpty());
	}
	EXPECT_TRUE(circleGone);
	EXPECT_TRUE(manipulatorGone);

	// Without ownership both survive.
	circleGone = manipulatorGone = false;
	// These live on the stack, so an object that deleted them would break the program. The flags
	// are reset first because the circle above has already set one.
	TrackedCircle keptCircle(&circleGone);
	CountingManipulator keptManipulator;
	{
		InteractiveObject object(&keptCircle, &keptManipulator, false);
	}
	EXPECT_FALSE(circleGone);
	EXPECT_EQ(keptManipulator.calls, 0);
}

// A view holds each object once, drops many in one pass keeping the others' drawing order, stops
// listening to the objects it dropped and forgets an object that is destroyed while it holds it.
TEST(GlView, HoldsObjectsOnceAndDropsManyKeepingTheOthersInOrder)
{
	GlView view;
	std::vector<std::unique_ptr<GlCircle>> circles;
	for (int i = 0; i < 6; ++i)
	{
		circles.push_back(std::make_unique<GlCircle>());
		view.addObject(circles.back().get());
	}
	// A repeated add is ignored: the size stays 6 and, as the order check below shows, the circle
	// keeps its place.
	view.addObject(circles[2].get());
	ASSERT_EQ(view.objects().size(), 6u);
	const GlCircle stranger;
	// The list names a circle that was never added and names circles[1] twice. Neither may disturb
	// the rest: 6 circles less numbers 1 and 3 leave 4.
	view.removeObjects({circles[1].get(), circles[3].get(), &stranger, circles[1].get()});
	EXPECT_EQ(view.objects(), (std::vector<GlObject*>{circles[0].get(), circles[2].get(), circles[4].get(), circles[5].get()}));
	EXPECT_FALSE(view.hasObject(circles[3].get()));
	EXPECT_EQ(view.connectionCount(), 4u) << "one connection per object held";
	// circles[2] is still held, so its destruction must shrink the list to 3. circles[3] was
	// dropped before, so its destruction must change nothing.
	circles[2].reset();
	circles[3].reset();
	EXPECT_EQ(view.objects(), (std::vector<GlObject*>{circles[0].get(), circles[4].get(), circles[5].get()}));
	EXPECT_EQ(view.connectionCount(), 3u);
	// The return value tells whether the object was held: true the first time, false once it is
	// gone.
	EXPECT_TRUE(view.removeObject(circles[5].get()));
	EXPECT_FALSE(view.removeObject(circles[5].get()));
	EXPECT_EQ(view.objects(), (std::vector<GlObject*>{circles[0].get(), circles[4].get()}));
	EXPECT_EQ(view.connectionCount(), 2u);
}
