// When the host deletes the panel's label map, the panel restarts on a new, empty one: its brush
// paints into the new map, and nothing accepted on the deleted map comes back at the next accept.
// Where the map is the host's, the test keeps it alive after the deletion, so that the new map
// never takes its place in memory and a brush left on it paints where the test sees it.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "tests/interactive/InteractivePanelScene.h"

#include <QPushButton>
#include <QSpinBox>

#include <string>

using namespace Quorvane;

namespace
{
	using InteractivePanelLabelsDeleted = Testing::PaintTest;

	struct LabelsDeletedCase
	{
		std::string name;
		int depth;
		bool watershed;
		// Whether a drawing tool is on when the map is deleted.
		bool drawing;
		// The map is the host's (given to the algorithm) rather than the panel's own.
		bool hostLabels;
	};

	// Voxels of the painted slice in which `label` is expected: well inside blob A (`inside`) or
	// well outside both blobs; returns how many of those disagree.
	size_t blobMismatches(const Testing::InteractivePanelScene& scene, uint8_t label, bool inside)
	{
		const TwoBlobs::Volume& v = scene.volume;
		const TypedImage<uint8_t>& labels = scene.labels();
		size_t wrong = 0;
		const int z = int(scene.slice);
		for (int y = 0; y < v.size.y(); ++y)
			for (int x = 0; x < v.size.x(); ++x)
			{
				const double d = (Eigen::Vector3d(x, y, z) - v.centreA).norm();
				if (inside && d < v.radius - 1.5)
					wrong += labels.at(x, y, z) != label;
				else if (!inside && d > v.radius + 1.5 && v.truth(x, y, z) == 0)
					wrong += labels.at(x, y, z) == label;
			}
		return wrong;
	}
}

TEST_F(InteractivePanelLabelsDeleted, TheRestartedMapTakesTheStrokesAndHoldsNothingOfTheDeletedOne)
{
	const LabelsDeletedCase cases[] = {
		{"2D random walker, own map, brush on", 1, false, true, false},
		{"2D random walker, host's map, brush off", 1, false, false, true},
		{"2D random walker, host's map, brush on", 1, false, true, true},
		{"2D watershed, host's map, brush on", 1, true, true, true},
		{"3D random walker, host's map, brush on", 24, false, true, true},
	};
	for (const LabelsDeletedCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		Testing::InteractivePanelScene scene(64, 48, c.depth, c.watershed, 1, c.hostLabels);
		scene.slice = (c.depth - 1) / 2;
		const TwoBlobs::Volume& v = scene.volume;
		scene.ui().spinBoxSize->setValue(4);
		scene.paintObject(v.centreA, v.centreB);
		scene.click(scene.ui().pushButtonRunSeg);
		scene.click(scene.ui().pushButtonAcceptContinue);
		ASSERT_EQ(blobMismatches(scene, 1, true), 0u) << "the first object was not accepted";
		if (c.drawing)
			scene.click(scene.ui().pushButtonDrawOut);

		scene.panel->dataDeleted(scene.algorithm->labels());

		const size_t voxels = size_t(v.size.prod());
		ASSERT_EQ(scene.count(0), voxels) << "the new map is not empty";
		EXPECT_FALSE(scene.ui().pushButtonUndo->isEnabled());
		EXPECT_TRUE(scene.ui().pushButtonAccept->isHidden());

		// The same seeds again, now over where the deleted map held the accepted object.
		scene.paintObject(v.centreA, v.centreB);
		const uint8_t L = uint8_t(scene.algorithm->currentObjectLabel(0));
		ASSERT_GT(scene.count(L), 0u) << "the object stroke did not reach the new map";
		ASSERT_GT(scene.count(uint8_t(L + 1)), 0u) << "the background strokes did not reach the new map";
		scene.click(scene.ui().pushButtonRunSeg);
		scene.click(scene.ui().pushButtonAccept);

		EXPECT_EQ(scene.count(L) + scene.count(uint8_t(L + 1)), voxels)
			<< "the accept brought back labels of the deleted map";
		EXPECT_EQ(blobMismatches(scene, L, true), 0u);
		EXPECT_EQ(blobMismatches(scene, L, false), 0u);
	}
}
