// The rules of the interactive segmentation panel's gate as one table: a label frame of eight
// voxels before, the record (a session started on the map, or none), what happens then (another
// tool writes two voxels, the host puts a frame off the image's grid in place, removes the frame
// before or adds one), the gate's decision for the frame, and the frame once the decision is
// applied. The answers are worked out by hand from the rules: an object label is the one above
// every object, 1 and 2 alone are seeds, 255 is an earlier run's mark at the start and another
// tool's object after it, no object label is left above 251, and the panel's seeds follow the
// object label when it moves.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationAlgorithm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	using GateBytes = std::vector<std::uint8_t>;

	enum class GateMeanwhile
	{
		Nothing,
		/// Another tool writes `value` into voxels 6 and 7 (or `at` and `at` + 1).
		OtherToolWrites,
		/// The host puts a frame of twice the spacing with the same values in place.
		HostPutsFrameOffTheGrid,
		/// The frame before the decided one (holding `other`) is removed.
		HostRemovesTheFrameBefore,
		/// The decided frame is added after the session started on `other`.
		HostAddsTheFrame,
		/// The decided frame is added after the session started on `other`, and cleared.
		HostAddsTheFrameThenItIsCleared
	};

	struct GateRuleRow
	{
		const char* name;
		GateBytes before;
		bool session;
		GateMeanwhile meanwhile;
		int at;
		std::uint8_t value;
		GateBytes other;
		bool writable;
		int objectLabel;
		const char* reason;
		GateBytes after;
	};

	std::shared_ptr<SharedImage> gateFrame(const GateBytes& values, double spacing = 1.0)
	{
		return Testing::makeLabels({8, 1, 1}, Eigen::Vector3d::Constant(spacing),
								   [&values](int x, int, int) { return values[std::size_t(x)]; })
			->getShared(0);
	}

	GateBytes gateBytes(const SharedImageSet& labels, int frame)
	{
		const auto& l = Testing::labelsOf(labels, frame);
		return GateBytes(l.pointer(), l.pointer() + l.elementCount());
	}
}

TEST(InteractivePanelGateRules, DecisionAndFrameAfterItFollowFromTheFrameAndTheRecord)
{
	const GateBytes none{0, 0, 0, 0, 0, 0, 0, 0};
	const GateBytes seeds{1, 1, 2, 2, 0, 0, 0, 0};
	const GateRuleRow rows[] = {
		{"seeds alone are seeds", seeds, true, GateMeanwhile::Nothing, 0, 0, {}, true, 1, "", seeds},
		{"an object raises the label above it", {7, 7, 1, 2, 0, 0, 0, 0}, true, GateMeanwhile::Nothing, 0, 0, {}, true, 8,
		 "", {7, 7, 1, 2, 0, 0, 0, 0}},
		{"255 at the start marks an earlier run", {255, 255, 1, 2, 0, 0, 0, 0}, true, GateMeanwhile::Nothing, 0, 0, {},
		 true, 1, "", {255, 255, 1, 2, 0, 0, 0, 0}},
		{"252 leaves no object label", {252, 0, 0, 0, 0, 0, 0, 0}, true, GateMeanwhile::Nothing, 0, 0, {}, false, 1,
		 "label 252", {252, 0, 0, 0, 0, 0, 0, 0}},
		{"another tool's 9 moves the seeds to 10 and 11", seeds, true, GateMeanwhile::OtherToolWrites, 6, 9, {}, true, 10,
		 "", {10, 10, 11, 11, 0, 0, 9, 9}},
		{"another tool's 4 over the seeds moves the rest to 5 and 6", seeds, true, GateMeanwhile::OtherToolWrites, 0, 4, {},
		 true, 5, "", {4, 4, 6, 6, 0, 0, 0, 0}},
		{"another tool's 255 leaves no object label", seeds, true, GateMeanwhile::OtherToolWrites, 6, 255, {}, false, 1,
		 "label 255", {1, 1, 2, 2, 0, 0, 255, 255}},
		{"another tool erasing the 252 lifts the refusal", {252, 0, 0, 0, 0, 0, 0, 0}, true, GateMeanwhile::OtherToolWrites,
		 0, 0, {}, true, 1, "", none},
		{"without a session 253 is refused", {253, 0, 1, 2, 0, 0, 0, 0}, false, GateMeanwhile::Nothing, 0, 0, {}, false, 1,
		 "label 253", {253, 0, 1, 2, 0, 0, 0, 0}},
		{"without a session other labels are the caller's", {7, 7, 1, 2, 0, 0, 0, 0}, false, GateMeanwhile::Nothing, 0, 0,
		 {}, true, 1, "", {7, 7, 1, 2, 0, 0, 0, 0}},
		{"a frame off the image's grid takes nothing", {7, 7, 1, 2, 0, 0, 0, 0}, true,
		 GateMeanwhile::HostPutsFrameOffTheGrid, 0, 0, {}, false, 8, "image's grid", {7, 7, 1, 2, 0, 0, 0, 0}},
		{"the frame before removed: the label stays with its frame", seeds, true, GateMeanwhile::HostRemovesTheFrameBefore,
		 0, 0, {7, 7, 0, 0, 0, 0, 0, 0}, true, 1, "", seeds},
		{"an added frame is read as at the start", {5, 5, 1, 2, 0, 0, 0, 0}, true, GateMeanwhile::HostAddsTheFrame, 0, 0,
		 seeds, true, 6, "", {5, 5, 1, 2, 0, 0, 0, 0}},
		{"an added frame cleared keeps the label above its objects", {5, 5, 1, 2, 0, 0, 0, 0},
		 true, GateMeanwhile::HostAddsTheFrameThenItIsCleared, 0, 0, seeds, true, 6, "", none},
	};
	for (const GateRuleRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		const bool twoFrames = row.meanwhile == GateMeanwhile::HostRemovesTheFrameBefore;
		const bool added = row.meanwhile == GateMeanwhile::HostAddsTheFrame ||
						   row.meanwhile == GateMeanwhile::HostAddsTheFrameThenItIsCleared;
		SharedImageSet image, labels;
		labels.setModality(Data::LABEL);
		for (const GateBytes* frame : twoFrames ? std::vector<const GateBytes*>{&row.other, &row.before}
												: std::vector<const GateBytes*>{added ? &row.other : &row.before})
		{
			image.add(Testing::makeSet<float>({8, 1, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); },
											  Data::NONE)
						  ->getShared(0));
			labels.add(gateFrame(*frame));
		}
		InteractiveSegmentationAlgorithm algorithm(image, &labels, nullptr);
		InteractivePanelGate& gate = algorithm.gate();
		if (row.session)
			gate.start();
		int decided = 0;
		switch (row.meanwhile)
		{
		case GateMeanwhile::Nothing: break;
		case GateMeanwhile::OtherToolWrites:
		{
			auto& l = const_cast<TypedImage<std::uint8_t>&>(Testing::labelsOf(labels, 0));
			l.at(row.at, 0) = row.value;
			l.at(row.at + 1, 0) = row.value;
			labels.get(0)->setDirtyMem();
			break;
		}
		case GateMeanwhile::HostPutsFrameOffTheGrid: labels.replace(0, gateFrame(row.before, 2.0)); break;
		case GateMeanwhile::HostRemovesTheFrameBefore:
			image.remove(0);
			labels.remove(0);
			break;
		case GateMeanwhile::HostAddsTheFrame:
		case GateMeanwhile::HostAddsTheFrameThenItIsCleared:
			image.add(image.get(0)->clone());
			labels.add(gateFrame(row.before));
			decided = 1;
			if (row.meanwhile == GateMeanwhile::HostAddsTheFrameThenItIsCleared)
				gate.clear(decided);
			break;
		}
		const GateBytes before = gateBytes(labels, decided);
		const InteractivePanelGate::Decision decision = gate.decision(decided);
		EXPECT_EQ(gateBytes(labels, decided), before) << "the decision changes nothing";
		EXPECT_EQ(decision.writable, row.writable);
		EXPECT_EQ(decision.objectLabel, row.objectLabel);
		EXPECT_NE(decision.reason.find(row.reason), std::string::npos) << decision.reason;
		EXPECT_EQ(decision.reason.empty(), std::string(row.reason).empty()) << decision.reason;
		EXPECT_EQ(gate.decide(decided, false), row.writable);
		EXPECT_EQ(gateBytes(labels, decided), row.after) << "the frame once the decision is applied";
		if (row.writable)
		{
			EXPECT_EQ(algorithm.currentObjectLabel(decided), row.objectLabel);
		}
	}
}
