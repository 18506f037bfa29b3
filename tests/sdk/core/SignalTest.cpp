/*
 * Pins down what a signal does when handlers change it while it is being emitted: connecting,
 * disconnecting, blocking, emitting again and throwing. Connections can end from any of three
 * sides, namely the signal, the receiver or the connection handle, and the others must notice. A
 * last test runs connecting and emitting on two threads against the locked variant.
 */
#include "sdk/core/Signal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
	struct Receiver : SignalReceiver
	{
		int calls = 0;
		void onValue(int) { ++calls; }
	};
}

TEST(Signal, HandlersRunInConnectionOrderAndLateConnectionsJoinNextEmission)
{
	Signal<int> s;
	std::string trace;
	s.connect(nullptr, [&](int v) {
		trace += "a" + std::to_string(v);
		// Each run of this handler connects one more "c". The one added during emission 1 first
		// speaks in emission 2, and the one added during emission 2 stays silent there, giving
		// "a2b2c2".
		s.connect(nullptr, [&](int w) { trace += "c" + std::to_string(w); });
	});
	s.connect(nullptr, [&](int v) { trace += "b" + std::to_string(v); });
	s.emitSignal(1);
	EXPECT_EQ(trace, "a1b1");
	trace.clear();
	s.emitSignal(2);
	EXPECT_EQ(trace, "a2b2c2");
}

TEST(Signal, DisconnectingALaterHandlerDuringEmissionSkipsIt)
{
	Signal<> s;
	int later = 0;
	std::shared_ptr<SignalConnection> second;
	// The handle is captured by reference because it is assigned only on the next line, before
	// anything is emitted.
	s.connect([&] { second->disconnect(); });
	second = s.connect([&] { ++later; });
	s.emitSignal();
	EXPECT_EQ(later, 0);
	EXPECT_EQ(s.connectionCount(), 1u);
}

TEST(Signal, NestedEmissionIsDroppedUnlessOwnConnectionEnded)
{
	Signal<> s;
	int count = 0;
	s.connect([&] {
		++count;
		// Emitting from inside its own handler is dropped; otherwise this would recurse without
		// end.
		s.emitSignal();
	});
	s.emitSignal();
	EXPECT_EQ(count, 1);

	Signal<> t;
	std::string trace;
	std::shared_ptr<SignalConnection> first;
	first = t.connect([&] {
		trace += "1";
		// Blocking its own connection is what lets the nested emission through; without it the
		// call would be dropped as above.
		first->setBlocked(true);
		t.emitSignal();
	});
	t.connect([&] { trace += "2"; });
	t.emitSignal();
	// The nested emission walks the same list (skipping the blocked first), then the outer
	// emission continues with the second handler.
	EXPECT_EQ(trace, "122");
}

TEST(Signal, BlockingFromAHandlerAffectsOnlyLaterEmissions)
{
	Signal<> s;
	int a = 0, b = 0;
	s.connect([&] {
		++a;
		s.setBlocked(true);
	});
	s.connect([&] { ++b; });
	s.emitSignal();
	s.emitSignal();
	EXPECT_EQ(a, 1);
	// The emission in progress runs to its end, so the second handler is called once; the second
	// emission reaches nobody.
	EXPECT_EQ(b, 1);
	// The return value is the previous state, so the first call reports true and the second false.
	EXPECT_TRUE(s.setBlocked(false));
	EXPECT_FALSE(s.setBlocked(false));
}

TEST(Signal, DisconnectByReceiverCountsAndNullReceiverTakesAnonymousConnections)
{
	Signal<int> s;
	Receiver r;
	s.connect(&r, &Receiver::onValue);
	// Connecting the same method twice makes two connections, not one.
	s.connect(&r, &Receiver::onValue);
	s.connect(nullptr, [](int) {});
	EXPECT_EQ(r.connectionCount(), 2u);
	// The cast chooses between the overloads for a receiver and for a connection record, as a
	// plain nullptr would fit both. Only the anonymous connection is removed.
	EXPECT_EQ(s.disconnect(static_cast<SignalReceiver*>(nullptr)), 1u);
	EXPECT_EQ(r.connectionCount(), 2u);
	EXPECT_EQ(s.disconnect(&r), 2u);
	EXPECT_EQ(r.connectionCount(), 0u);
	EXPECT_EQ(s.connectionCount(), 0u);
}

TEST(Signal, DisconnectByRecordIsTrueOnceAndFalseForAnotherSignal)
{
	Signal<> s, other;
	auto c = s.connect([] {});
	// A record that belongs to another signal is refused and stays connected, as the next line
	// proves.
	EXPECT_FALSE(other.disconnect(c.get()));
	EXPECT_TRUE(s.disconnect(c.get()));
	EXPECT_FALSE(s.disconnect(c.get()));
	EXPECT_FALSE(c->isConnected());
	// An empty handler is not connected, and the returned handle is null.
	EXPECT_FALSE(s.connect(Signal<>::Handler{}));
}

TEST(Signal, ReceiverDestructionEndsItsConnectionsAndSignalDestructionEndsHandles)
{
	Signal<int> s;
	{
		Receiver r;
		s.connect(&r, &Receiver::onValue);
		s.emitSignal(1);
		EXPECT_EQ(r.calls, 1);
	}
	EXPECT_EQ(s.connectionCount(), 0u);
	// The receiver is gone by now; a connection that outlived it would call into a dead object.
	s.emitSignal(2);

	std::shared_ptr<SignalConnection> handle;
	Receiver r;
	{
		// Now the other order: the signal dies first, and both the handle and the surviving
		// receiver must see the connection as ended.
		Signal<int> t;
		handle = t.connect(&r, &Receiver::onValue);
		EXPECT_EQ(r.connectionCount(), 1u);
	}
	EXPECT_FALSE(handle->isConnected());
	EXPECT_EQ(r.connectionCount(), 0u);
	EXPECT_FALSE(handle->disconnect());
}

TEST(Signal, ThrowingHandlerStopsTheEmissionButLeavesTheSignalUsable)
{
	Signal<> s;
	int after = 0;
	bool shouldThrow = true;
	s.connect([&] {
		if (shouldThrow)
			throw std::runtime_error("boom");
	});
	s.connect([&] { ++after; });
	EXPECT_THROW(s.emitSignal(), std::runtime_error);
	EXPECT_EQ(after, 0);
	shouldThrow = false;
	// The exception must also have undone the mark of a running emission, or this call would be
	// taken for a nested one and skip the first handler.
	s.emitSignal();
	EXPECT_EQ(after, 1);
}

TEST(SignalBlocker, RestoresThePreviousState)
{
	Signal<> s;
	int n = 0;
	s.connect([&] { ++n; });
	{
		SignalBlocker block(s);
		s.emitSignal();
	}
	s.emitSignal();
	// Only the emission after the blocker's scope is counted.
	EXPECT_EQ(n, 1);
}

TEST(SignalConcurrency, LockedSignalSerialisesConnectAndEmitAcrossThreads)
{
	// One thread emits the numbers 0, 1, 2, … while this one connects handlers one after another and
	// then ends them in the same order. With connecting and emitting serialised, every handler
	// hears an unbroken run of numbers (each emission while it was connected, once), the runs
	// begin and end in connection order, and an emission after the last disconnect reaches nobody.
	constexpr int emissions = 2000;
	constexpr int handlerCount = 50;
	LockedSignal<int> s;
	// One list per handler, sized before the thread starts, so the lists do not move while the
	// emitter appends to them.
	std::vector<std::vector<int>> heard(handlerCount);
	std::thread emitter([&] {
		for (int i = 0; i < emissions; ++i)
			s.emitSignal(i);
	});
	std::vector<std::shared_ptr<SignalConnection>> handles;
	for (int j = 0; j < handlerCount; ++j)
		handles.push_back(s.connect([&heard, j](int v) { heard[j].push_back(v); }));
	for (auto& h : handles)
		h->disconnect();
	// The lists are read only after this join, which makes the emitter's writes visible here.
	emitter.join();
	// Sends 2000, one above the last number of the thread. A handler that still heard it would
	// fail the check that its run ends below 2000.
	s.emitSignal(emissions);
	EXPECT_EQ(s.connectionCount(), 0u);

	const std::vector<int>* previous = nullptr;
	for (int j = 0; j < handlerCount; ++j)
	{
		const auto& run = heard[j];
		for (size_t k = 1; k < run.size(); ++k)
			ASSERT_EQ(run[k], run[k - 1] + 1) << "handler " << j << " missed or repeated an emission";
		// A handler may be connected and ended between two emissions, so an empty run is valid and
		// is left out of the comparison.
		if (run.empty())
			continue;
		EXPECT_LT(run.back(), emissions) << "handler " << j << " heard an emission after its disconnect";
		if (previous)
		{
			EXPECT_GE(run.front(), previous->front()) << "handler " << j;
			EXPECT_GE(run.back(), previous->back()) << "handler " << j;
		}
		previous = &run;
	}
}
