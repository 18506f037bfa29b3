/*
 * Checks how the background mesher deals with edits, removal and renewed registration while a job
 * is running. A gate installed as the job observer holds the first job on its worker thread; the
 * test changes the label map or the registration meanwhile, opens the gate and spins the GUI
 * events that deliver the results. A receiver notes the x extent of each delivered mesh, and since
 * the cubes differ in width, the extent tells which voxels a job has meshed. The gate and the
 * receiver have to be in place before a structure is added, or the first job could slip past them.
 */
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/Structure.h"
#include "structures/StructuresViewRenderer.h"
#include "tests/interactive/PaintTestSupport.h"
#include "tests/structures/SpinGuiEvents.h"
#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Quorvane;
using Mesher = Seg::StructuresViewRenderer::AsyncMeshFromStructure;
using Seg::Structure;

namespace
{
	/// Value 1 in the cube [lo, hi) on every axis of a 24³ label map.
	void structuresMeshingCube(SharedImageSet& labels, int lo, int hi)
	{
		MemImage* image = labels.mem();
		for (int z = 0; z < 24; ++z)
			for (int y = 0; y < 24; ++y)
				for (int x = 0; x < 24; ++x)
				{
					const bool inside = x >= lo && x < hi && y >= lo && y < hi && z >= lo && z < hi;
					image->setValue(inside ? 1 : 0, x, y, z);
				}
		// Marked once, after the last voxel, so that one call of this function stands for one
		// edit.
		labels.get()->setDirtyMem();
	}

	/// Holds the first job until `release`.
	struct StructuresMeshingGate
	{
		std::promise<void> opened;
		// Initialised from `opened`, which therefore has to be declared first.
		std::shared_future<void> gate{opened.get_future().share()};
		std::atomic<bool> first{true};
		std::atomic<bool> firstRunning{false};
		void operator()(const Structure*)
		{
			// The exchange hands true to a single caller even if jobs arrive on several threads;
			// later jobs pass straight through.
			if (first.exchange(false))
			{
				firstRunning = true;
				gate.wait();
			}
		}
		// Call it once per gate: a promise throws when its value is set a second time.
		void release() { opened.set_value(); }
	};

	struct StructuresMeshingReady : SignalReceiver
	{
		explicit StructuresMeshingReady(Mesher& mesher)
		{
			mesher.meshReady.connect(this, [this, &mesher](const Structure* s) {
				// A notice without a mesh is recorded as -1, so it still counts as a delivery but
				// fails the extent checks.
				const auto mesh = mesher.getMesh(s);
				extents.push_back(mesh ? mesh->boundingBox().sizes().x() : -1.0);
			});
		}
		std::vector<double> extents;
	};

	class StructuresMeshingConcurrencyTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			TestSupport::qtApplication();
			labels = Testing::makeLabels({24, 24, 24}, Eigen::Vector3d::Ones());
			structuresMeshingCube(*labels, 8, 12);
			structure = std::make_unique<Structure>(*labels, 1);
		}
		// Declared before the structure built on it, and so destroyed after it.
		std::unique_ptr<SharedImageSet> labels;
		std::unique_ptr<Structure> structure;
	};
}

TEST(StructuresMeshingPoolConcurrency, PoolLeavesTwoThreadsToTheHost)
{
	EXPECT_EQ(Mesher::poolSize(4), 2);
	EXPECT_EQ(Mesher::poolSize(16), 8);
	// With one or two threads there is nothing to spare, yet one worker must remain.
	EXPECT_EQ(Mesher::poolSize(2), 1);
	EXPECT_EQ(Mesher::poolSize(1), 1);
}

TEST_F(StructuresMeshingConcurrencyTest, EditsDuringAJobCoalesceAndTheLastOneWins)
{
	Mesher mesher;
	StructuresMeshingGate gate;
	// By reference, because the test and the jobs must share one gate, and its promise and atomics
	// cannot be copied.
	mesher.setJobObserver(std::ref(gate));
	StructuresMeshingReady ready(mesher);
	mesher.addStructure(structure.get());
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return gate.firstRunning.load(); }));
	// Three edits while the first job is held: they must lead to one re-run, not three. The first
	// job gives 12 - 8 = 4, the re-run 20 - 2 = 18, and the widths 6 and 8 in between never
	// appear.
	structuresMeshingCube(*labels, 6, 12);
	structuresMeshingCube(*labels, 4, 12);
	structuresMeshingCube(*labels, 2, 20);
	EXPECT_TRUE(mesher.isComputing(structure.get()));
	gate.release();
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return ready.extents.size() == 2 && !mesher.isComputing(structure.get()); }));
	// Give a stray third job the chance to show up.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	QCoreApplication::processEvents();
	EXPECT_EQ(mesher.jobCount(), 2);
	ASSERT_EQ(ready.extents.size(), 2u);
	EXPECT_NEAR(ready.extents[0], 4.0, 1.0) << "the running job meshed the cube it started on";
	EXPECT_NEAR(ready.extents[1], 18.0, 1.5) << "the re-run meshed the last edit";
}

TEST_F(StructuresMeshingConcurrencyTest, ARemovedStructureHearsNothing)
{
	Mesher mesher;
	StructuresMeshingGate gate;
	mesher.setJobObserver(std::ref(gate));
	StructuresMeshingReady ready(mesher);
	mesher.addStructure(structure.get());
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return gate.firstRunning.load(); }));
	// Edited before the removal, so a re-run is already due when the structure goes.
	structuresMeshingCube(*labels, 2, 20);
	mesher.removeStructure(structure.get());
	gate.release();
	// Lets the held job finish, so that the event pass below would deliver a result if one had
	// been queued.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	QCoreApplication::processEvents();
	EXPECT_TRUE(ready.extents.empty());
	EXPECT_FALSE(mesher.getMesh(structure.get()));
	EXPECT_EQ(mesher.jobCount(), 1) << "no re-run for a removed structure";
}

TEST_F(StructuresMeshingConcurrencyTest, AStructureRegisteredAgainGetsNoStaleMesh)
{
	Mesher mesher;
	StructuresMeshingGate gate;
	mesher.setJobObserver(std::ref(gate));
	StructuresMeshingReady ready(mesher);
	mesher.addStructure(structure.get());
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return gate.firstRunning.load(); }));
	// The same address registered anew, on other voxels, while the old job still runs.
	mesher.removeStructure(structure.get());
	// The held job belongs to the first registration, with a width of 4. Its result must be
	// dropped although the address is the same, which leaves one delivery of width 18.
	structuresMeshingCube(*labels, 2, 20);
	mesher.addStructure(structure.get());
	gate.release();
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return !ready.extents.empty() && !mesher.isComputing(structure.get()); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	QCoreApplication::processEvents();
	ASSERT_EQ(ready.extents.size(), 1u);
	EXPECT_NEAR(ready.extents[0], 18.0, 1.5);
	EXPECT_NEAR(mesher.getMesh(structure.get())->boundingBox().sizes().x(), 18.0, 1.5);
}

TEST_F(StructuresMeshingConcurrencyTest, NothingToMeshLeavesNoStructureComputing)
{
	Mesher mesher;
	// A label map without frames has nothing to threshold.
	SharedImageSet frameless;
	frameless.setModality(Data::LABEL);
	Structure nothing(frameless, 1);
	mesher.addStructure(&nothing);
	// Asked without spinning events first: the structure must not be left waiting for a job that
	// never comes.
	EXPECT_FALSE(mesher.isComputing(&nothing));
	EXPECT_FALSE(mesher.getMesh(&nothing));

	mesher.addStructure(structure.get());
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return !mesher.isComputing(structure.get()); }));
	EXPECT_TRUE(mesher.getMesh(structure.get()));
	mesher.join();
	structuresMeshingCube(*labels, 2, 20);
	EXPECT_FALSE(mesher.isComputing(structure.get())) << "a stopped mesher queues nothing";
	// The one job is that of the cube; neither the frameless map nor the edit after `join` has
	// added any.
	EXPECT_EQ(mesher.jobCount(), 1);
}
