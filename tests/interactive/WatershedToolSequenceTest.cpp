// Watershed tool in sequences of its own actions (start, apply, discard, locks, removal of the
// background seeds, switching frames, crop regions) mixed with what other tools do to the label map while it
// works (write a block of a label, erase a label, undo their last edit), on 2D and 3D frames. A
// model of the label map judges every step: a start reports the seeds it finds once locked labels
// and the flood's reserved labels 254 and 255 are taken out; apply writes the shown result only
// where the map still holds what it held at the start, never over a locked label or a user's 254
// or 255, nor over a label locked at that start (the flood ran over it) even when unlocked since,
// and every other voxel keeps its value; with a crop region, the start finds its seeds inside the
// region and apply writes inside it only. The result itself must keep every seed it grew from,
// on the faces of the frame and of the crop region too, and hold no background seed.
#include "OtherToolEdits.h"
#include "SequenceSweepSteps.h"
#include "WatershedToolWaiter.h"

#include "interactive/WatershedTool.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace Quorvane;
using Quorvane::Seg::WatershedTool;
using WatershedToolTest::Waiter;

namespace
{
	using WsImage8 = TypedImage<std::uint8_t>;
	using WsBytes = std::vector<std::uint8_t>;

	enum class WsAction
	{
		Write,		 // another tool writes a block of `label`
		Erase,		 // another tool erases every voxel of `label`
		OtherUndo,	 // another tool takes back its last write or erase
		Start,
		Apply,
		Discard,
		Lock,
		Unlock,
		RemoveSeeds, // the tool clears the background seeds of the focused frame
		SwitchFrame,
		Crop		 // the tool's crop region becomes the block at `corner` of `size`, clipped to the frame
	};

	struct WsStep
	{
		WsAction action;
		int label = 0;
		Eigen::Vector3i corner = Eigen::Vector3i::Zero();
		int size = 1;
	};

	std::string wsDescribe(const WsStep& s)
	{
		switch (s.action)
		{
		case WsAction::Write:
			return "write " + std::to_string(s.label) + " at " + std::to_string(s.corner.x()) + "," +
				   std::to_string(s.corner.y()) + "," + std::to_string(s.corner.z()) + " size " + std::to_string(s.size);
		case WsAction::Erase: return "erase " + std::to_string(s.label);
		case WsAction::OtherUndo: return "other undo";
		case WsAction::Start: return "Start";
		case WsAction::Apply: return "apply";
		case WsAction::Discard: return "discard";
		case WsAction::Lock: return "lock " + std::to_string(s.label);
		case WsAction::Unlock: return "unlock " + std::to_string(s.label);
		case WsAction::RemoveSeeds: return "remove seeds";
		case WsAction::SwitchFrame: return "switch frame";
		case WsAction::Crop:
			return "crop " + std::to_string(s.size) + " at " + std::to_string(s.corner.x()) + "," +
				   std::to_string(s.corner.y()) + "," + std::to_string(s.corner.z());
		}
		return "?";
	}

	constexpr int wsSequenceFrames = 2;

	/// A ramp with a bright right half and a hashed texture, so that floods have edges to stop at.
	float wsSequenceIntensity(int x, int y, int z, int width)
	{
		return float((x > width / 2) * 120 + int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(z) * 9973u) % 37u));
	}

	/// The tool on two frames of one geometry, the model of their label frames, and the steps.
	class WsSequence
	{
	public:
		explicit WsSequence(const Eigen::Vector3i& size)
			: m_size(size)
		{
			for (int f = 0; f < wsSequenceFrames; ++f)
			{
				auto intensity = WsImage8::create(size);
				for (int z = 0; z < size.z(); ++z)
					for (int y = 0; y < size.y(); ++y)
						for (int x = 0; x < size.x(); ++x)
							intensity->at(x, y, z) = std::uint8_t(wsSequenceIntensity(x + 3 * f, y, z, size.x()));
				m_image.add(std::shared_ptr<MemImage>(std::move(intensity)));
				auto labels = WsImage8::create(size);
				labels->fill(0);
				m_labels.add(std::shared_ptr<MemImage>(std::move(labels)));
				m_frames.emplace_back(size_t(size.prod()), std::uint8_t(0));
			}
			m_labels.setModality(Data::LABEL);
			m_tool = std::make_unique<WatershedTool>(m_image, m_labels, DisplayWidgetMultiAdapter());
			m_waiter = std::make_unique<Waiter>(*m_tool);
		}

		~WsSequence()
		{
			m_waiter.reset();
			m_tool.reset();
		}

		const std::string& trail() const { return m_trail; }

		/// Runs one step and compares the tool and the label frames with the model.
		void run(const WsStep& step)
		{
			m_trail += wsDescribe(step) + "; ";
			switch (step.action)
			{
			case WsAction::Write: write(step); break;
			case WsAction::Erase: erase(step.label); break;
			case WsAction::OtherUndo: otherUndo(); break;
			case WsAction::Start: start(); break;
			case WsAction::Apply: apply(); break;
			case WsAction::Discard:
				m_tool->discardResult();
				m_result.reset();
				break;
			case WsAction::Lock:
			case WsAction::Unlock:
			{
				const bool lock = step.action == WsAction::Lock;
				m_tool->setLocking(std::uint8_t(step.label), lock);
				m_locks[size_t(step.label)] = lock;
				if (step.label == 0)
					m_locks[WatershedTool::BackgroundSeed] = lock;
				break;
			}
			case WsAction::RemoveSeeds:
			{
				bool any = false;
				for (std::uint8_t& v : m_frames[size_t(m_focus)])
					if (v == WatershedTool::BackgroundSeed)
					{
						v = 0;
						any = true;
					}
				ASSERT_EQ(m_tool->removeSeedsFromLabelMap(m_focus), any) << m_trail;
				break;
			}
			case WsAction::SwitchFrame:
				m_focus = (m_focus + 1) % wsSequenceFrames;
				m_image.selection().setFocus(m_focus);
				m_labels.selection().setFocus(m_focus);
				break;
			case WsAction::Crop:
			{
				// A block of `size` (in a 2D frame one slice thick), clipped to the frame.
				const bool volume = m_size.z() > 1;
				const Eigen::Vector3i block(step.size, step.size, volume ? step.size : 1);
				m_cropOffset = Eigen::Vector3i(step.corner.x(), step.corner.y(), volume ? step.corner.z() : 0);
				m_cropSize = block.cwiseMin(m_size - m_cropOffset);
				m_tool->setCropRegion(m_cropSize, m_cropOffset);
				break;
			}
			}
			ASSERT_EQ(m_tool->resultImage() != nullptr, m_result.has_value()) << m_trail;
			for (int f = 0; f < wsSequenceFrames; ++f)
				ASSERT_EQ(frameBytes(f), m_frames[size_t(f)]) << m_trail << "frame " << f;
		}

	private:
		/// The start that the shown result came from.
		struct Result
		{
			int frame;
			WsBytes start;
			WsBytes values;
			std::array<bool, 256> locks;
			Eigen::Vector3i cropOffset, cropSize;
		};

		WsImage8& labelFrame(int f) { return static_cast<WsImage8&>(*m_labels.mem(f)); }
		WsBytes frameBytes(int f)
		{
			const WsImage8& l = labelFrame(f);
			return WsBytes(l.pointer(), l.pointer() + l.elementCount());
		}
		/// Whether voxel `i` lies in the crop region, faces included.
		bool inCrop(size_t i, const Eigen::Vector3i& offset, const Eigen::Vector3i& size) const
		{
			const Eigen::Vector3i p(int(i % size_t(m_size.x())), int(i / size_t(m_size.x()) % size_t(m_size.y())),
									int(i / size_t(m_size.x() * m_size.y())));
			return (p.array() >= offset.array()).all() && (p.array() < (offset + size).array()).all();
		}

		/// Another tool writes a block of a label into the focused frame.
		void write(const WsStep& step)
		{
			m_other.apply(m_labels, m_focus, m_frames,
						  Testing::OtherToolEdits::block(m_size, m_size.z() > 1, step.corner, step.size, step.label));
		}

		/// Another tool erases every voxel of `label` in the focused frame.
		void erase(int label)
		{
			m_other.apply(m_labels, m_focus, m_frames, Testing::OtherToolEdits::erasure(m_frames[size_t(m_focus)], label));
		}

		void otherUndo() { m_other.undoLast(m_labels, m_frames); }

		void start()
		{
			m_result.reset();
			const WsBytes& seeds = m_frames[size_t(m_focus)];
			// What the flood may grow from: no locked label, no reserved label.
			const auto seeding = [&](std::uint8_t v) { return v != 0 && v < WatershedTool::FirstReservedLabel && !m_locks[v]; };
			bool background = false, object = false;
			for (size_t i = 0; i < seeds.size(); ++i)
				if (seeding(seeds[i]) && inCrop(i, m_cropOffset, m_cropSize))
					(seeds[i] == WatershedTool::BackgroundSeed ? background : object) = true;
			const WatershedTool::StopReason expected = background && object ? WatershedTool::ResultReady
													   : object				 ? WatershedTool::NoBackgroundSeeds
																			 : WatershedTool::NoObjectSeeds;
			m_tool->startComputation();
			ASSERT_EQ(m_waiter->wait(++m_finished), expected) << m_trail;
			if (expected != WatershedTool::ResultReady)
				return;
			const std::shared_ptr<SharedImage> shown = m_tool->resultImage();
			ASSERT_TRUE(shown) << m_trail;
			const auto& r = static_cast<const WsImage8&>(*shown->mem());
			WsBytes values(r.pointer(), r.pointer() + r.elementCount());
			ASSERT_EQ(values.size(), seeds.size()) << m_trail;
			for (size_t i = 0; i < values.size(); ++i)
			{
				// Seeds in the crop region, on its faces and the frame's too, are fixed points of
				// the flood; background is 0 in every result, and so is all outside the region.
				if (!inCrop(i, m_cropOffset, m_cropSize))
				{
					ASSERT_EQ(values[i], 0) << m_trail << "voxel " << i;
				}
				else if (seeding(seeds[i]))
				{
					ASSERT_EQ(values[i], seeds[i] == WatershedTool::BackgroundSeed ? 0 : seeds[i]) << m_trail << "voxel " << i;
				}
				ASSERT_LT(values[i], WatershedTool::BackgroundSeed) << m_trail << "voxel " << i;
			}
			m_result = Result{m_focus, seeds, std::move(values), m_locks, m_cropOffset, m_cropSize};
		}

		void apply()
		{
			const bool applied = m_tool->applyResult();
			if (!m_result)
			{
				ASSERT_FALSE(applied) << m_trail;
				return;
			}
			const Result result = *m_result;
			m_result.reset();
			if (result.frame != m_focus)
			{
				ASSERT_FALSE(applied) << m_trail;
				return;
			}
			ASSERT_TRUE(applied) << m_trail;
			WsBytes& model = m_frames[size_t(m_focus)];
			for (size_t i = 0; i < model.size(); ++i)
			{
				const std::uint8_t now = model[i];
				// Outside the crop region of the start, changed since the start, locked now or at the
				// start, or reserved: the voxel keeps what it holds.
				if (!inCrop(i, result.cropOffset, result.cropSize) || now != result.start[i] || m_locks[now] ||
					result.locks[now] || now >= WatershedTool::FirstReservedLabel)
					continue;
				model[i] = result.values[i];
			}
		}

		Eigen::Vector3i m_size;
		SharedImageSet m_image;
		SharedImageSet m_labels;
		std::unique_ptr<WatershedTool> m_tool;
		std::unique_ptr<Waiter> m_waiter;
		size_t m_finished = 0;
		std::vector<WsBytes> m_frames;
		int m_focus = 0;
		std::array<bool, 256> m_locks{};
		std::optional<Result> m_result;
		Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_cropSize = m_size;
		Testing::OtherToolEdits m_other;
		std::string m_trail;
	};

	struct WsGeometry
	{
		const char* name;
		Eigen::Vector3i size;
	};
	const WsGeometry wsSlice{"2D", {16, 16, 1}};
	const WsGeometry wsVolume{"3D", {10, 10, 8}};

	/// A random step; writes favour seeds (object labels and background seeds) and the labels of
	/// the faults: 2, 7, 252 and the reserved 254 and 255. Crop regions are the whole frame or
	/// blocks of at least 2 voxels a side (2 × 2 in a 2D frame) anywhere in it.
	WsStep wsRandomStep(std::mt19937& random, const Eigen::Vector3i& size)
	{
		auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
		static const int writeLabels[] = {1, 2, 4, 7, 9, 252, 253, 253, 253, 254, 255, 0};
		static const int lockLabels[] = {0, 2, 4, 9, 254};
		const int pick = uniform(0, 103);
		WsStep s{WsAction::Write};
		if (pick < 34)
		{
			s.label = writeLabels[uniform(0, int(std::size(writeLabels)) - 1)];
			s.size = uniform(1, 5);
			s.corner = Eigen::Vector3i(uniform(0, size.x() - 1), uniform(0, size.y() - 1), uniform(0, size.z() - 1));
		}
		else if (pick < 42)
			s = {WsAction::Erase, writeLabels[uniform(0, int(std::size(writeLabels)) - 2)]};
		else if (pick < 50)
			s = {WsAction::OtherUndo};
		else if (pick < 66)
			s = {WsAction::Start};
		else if (pick < 80)
			s = {WsAction::Apply};
		else if (pick < 84)
			s = {WsAction::Discard};
		else if (pick < 89)
			s = {WsAction::Lock, lockLabels[uniform(0, int(std::size(lockLabels)) - 1)]};
		else if (pick < 94)
			s = {WsAction::Unlock, lockLabels[uniform(0, int(std::size(lockLabels)) - 1)]};
		else if (pick < 97)
			s = {WsAction::RemoveSeeds};
		else if (pick < 100)
			s = {WsAction::SwitchFrame};
		else if (pick < 101)
			s = {WsAction::Crop, 0, Eigen::Vector3i::Zero(), size.maxCoeff()}; // the whole frame
		else
		{
			s = {WsAction::Crop};
			s.corner = Eigen::Vector3i(uniform(0, size.x() - 2), uniform(0, size.y() - 2), uniform(0, std::max(size.z() - 2, 0)));
			s.size = uniform(2, size.maxCoeff());
		}
		return s;
	}

	/// Runs `steps` random steps in sequences of `length` on fresh tools, up to the first step the
	/// model rejects (the failure names the seed and the trail).
	void wsRandomSweep(const WsGeometry& geometry, unsigned seed, long long steps, int length)
	{
		std::mt19937 random(seed);
		for (long long done = 0; done < steps;)
		{
			WsSequence sequence(geometry.size);
			for (int k = 0; k < length && done < steps; ++k, ++done)
			{
				sequence.run(wsRandomStep(random, geometry.size));
				if (::testing::Test::HasFatalFailure())
				{
					ADD_FAILURE() << geometry.name << ", seed " << seed << ": " << sequence.trail();
					return;
				}
			}
		}
	}

	const WsStep wsSeeds2D[] = {{WsAction::Write, 4, {2, 2, 0}, 2}, {WsAction::Write, 253, {12, 12, 0}, 2}};
	const WsStep wsSeeds3D[] = {{WsAction::Write, 4, {1, 1, 1}, 2}, {WsAction::Write, 253, {7, 7, 5}, 2}};

	/// A shrunk sequence: the seeds of its geometry first, then `steps`.
	struct WsShrunk
	{
		const char* name;
		std::vector<WsStep> steps;
	};
}

TEST(WatershedToolSequence, ShrunkSequencesKeepWhatChangedAfterTheStartAndTheReservedLabels)
{
	const std::vector<WsShrunk> sequences{
		// A block another tool writes after the start keeps every voxel.
		{"label 2 written after the start", {{WsAction::Start}, {WsAction::Write, 2, {5, 5, 2}, 5}, {WsAction::Apply}}},
		{"label 7 written after the start", {{WsAction::Start}, {WsAction::Write, 7, {5, 5, 2}, 5}, {WsAction::Apply}}},
		{"label 252 written after the start", {{WsAction::Start}, {WsAction::Write, 252, {5, 5, 2}, 5}, {WsAction::Apply}}},
		// Neighbour: written before the start, it is a seed and floods as one.
		{"label 7 written before the start", {{WsAction::Write, 7, {5, 5, 2}, 5}, {WsAction::Start}, {WsAction::Apply}}},
		// An object erased after the start stays erased; so does one another tool's undo takes.
		{"object 9 erased after the start",
		 {{WsAction::Write, 9, {0, 6, 0}, 3}, {WsAction::Start}, {WsAction::Erase, 9}, {WsAction::Apply}}},
		{"object 9 taken back by another tool's undo after the start",
		 {{WsAction::Write, 9, {0, 6, 0}, 3}, {WsAction::Start}, {WsAction::OtherUndo}, {WsAction::Apply}}},
		// The user's objects of the reserved labels are neither seeds nor flooded over.
		{"objects 254 and 255 before the start",
		 {{WsAction::Write, 254, {6, 0, 0}, 3}, {WsAction::Write, 255, {0, 6, 3}, 3}, {WsAction::Start}, {WsAction::Apply}}},
		{"object 254 alone is no object seed",
		 {{WsAction::Erase, 4}, {WsAction::Write, 254, {6, 0, 0}, 3}, {WsAction::Start}, {WsAction::Apply}}},
		// Neighbour: an object of 252 present at the start is a seed and keeps its voxels.
		{"object 252 before the start", {{WsAction::Write, 252, {6, 0, 0}, 3}, {WsAction::Start}, {WsAction::Apply}}},
		// The tool's own removal of the background seeds after the start is kept too.
		{"background seeds removed after the start", {{WsAction::Start}, {WsAction::RemoveSeeds}, {WsAction::Apply}}},
		{"a label locked after the start", {{WsAction::Start}, {WsAction::Lock, 4}, {WsAction::Write, 4, {5, 5, 2}, 3}, {WsAction::Apply}}},
		// A label locked at the start was flooded over; unlocked before the apply, its object
		// still keeps every voxel (the object label 9, and the seed label 4 with another seed).
		{"object 9 locked at the start, unlocked before the apply",
		 {{WsAction::Write, 9, {0, 6, 0}, 3}, {WsAction::Lock, 9}, {WsAction::Start}, {WsAction::Unlock, 9}, {WsAction::Apply}}},
		{"seed label 4 locked at the start, unlocked before the apply",
		 {{WsAction::Write, 7, {0, 6, 0}, 3}, {WsAction::Lock, 4}, {WsAction::Start}, {WsAction::Unlock, 4}, {WsAction::Apply}}},
		// Neighbour: locked at the start and still locked at the apply.
		{"object 9 locked at the start and at the apply",
		 {{WsAction::Write, 9, {0, 6, 0}, 3}, {WsAction::Lock, 9}, {WsAction::Start}, {WsAction::Apply}}},
		// Seeds on the faces of the frame and of the crop region keep every voxel.
		{"object 7 on the first row (and slice)",
		 {{WsAction::Write, 7, {3, 0, 0}, 1}, {WsAction::Write, 7, {4, 0, 0}, 1}, {WsAction::Start}, {WsAction::Apply}}},
		{"object 7 reaching the last row (or slice)", {{WsAction::Write, 7, {3, 9, 7}, 7}, {WsAction::Start}, {WsAction::Apply}}},
		{"object 7 on the first row of a crop region",
		 {{WsAction::Crop, 0, {1, 3, 1}, 12}, {WsAction::Write, 7, {5, 3, 1}, 1}, {WsAction::Write, 7, {6, 3, 1}, 1},
		  {WsAction::Start}, {WsAction::Apply}}},
		// Neighbour: one voxel in from the faces.
		{"object 7 one row in",
		 {{WsAction::Write, 7, {3, 1, 1}, 1}, {WsAction::Write, 7, {4, 1, 1}, 1}, {WsAction::Start}, {WsAction::Apply}}},
	};
	// Each sequence is judged on its own: one that fails stops, the next ones still run.
	const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
	for (const WsGeometry& geometry : {wsSlice, wsVolume})
		for (const WsShrunk& shrunk : sequences)
		{
			SCOPED_TRACE(std::string(geometry.name) + ": " + shrunk.name);
			WsSequence sequence(geometry.size);
			const int before = failures();
			for (const WsStep& seed : geometry.size.z() > 1 ? std::span(wsSeeds3D) : std::span(wsSeeds2D))
				sequence.run(seed);
			for (const WsStep& step : shrunk.steps)
			{
				if (failures() > before)
					break;
				sequence.run(step);
			}
		}
}

TEST(WatershedToolSequence, RandomSequencesOfToolActionsAndOtherToolsEdits)
{
	wsRandomSweep(wsSlice, 111, 600, 30);
	wsRandomSweep(wsVolume, 112, 600, 30);
}

TEST(WatershedToolSequence, DISABLED_LongSweep)
{
	const std::optional<long long> steps = SequenceSweep::steps();
	if (!steps)
		GTEST_SKIP() << SequenceSweep::skipReason();
	std::random_device entropy;
	const unsigned seed = entropy();
	std::printf("watershed tool sweep: %lld steps per geometry, seed %u\n", *steps, seed);
	wsRandomSweep(wsSlice, seed, *steps, 40);
	wsRandomSweep(wsVolume, seed + 1, *steps, 40);
}
