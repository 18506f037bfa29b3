// The graph-based segmentation pairs a label map with the image only on the image's grid in the
// world; the unit flag of the spacing does not matter.
#include "graph/GraphBasedSegmentation.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

TEST(GraphBasedSegmentationGrid, LabelMapsArePairedByWorldGeometry)
{
	using Quorvane::Test::makeBallPhantom;
	const Eigen::Matrix4d pose = (Eigen::Translation3d(-20, 5, 40) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY())).matrix();
	struct Case
	{
		const char* what;
		Eigen::Matrix4d labelPose;
		bool labelsMetric;
		bool fits;
	};
	const Case cases[] = {
	    {"same pose", pose, true, true},
	    {"same pose, spacing without unit", pose, false, true},
	    {"100 mm away", (Eigen::Translation3d(100, 0, 0) * Eigen::Affine3d(pose)).matrix(), true, false},
	    {"turned by 90 degrees", (Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitZ()) * Eigen::Affine3d(pose)).matrix(), true, false},
	};
	for (const Case& c : cases)
	{
		auto ph = makeBallPhantom(12, 10, 8, Eigen::Vector3d(1.0, 1.0, 2.0), 3.0);
		ph.image->setMatrix(pose);
		ph.labels->setMatrix(c.labelPose);
		if (!c.labelsMetric)
		{
			ImageDescriptor d = ph.labels->mem(0)->descriptor();
			ph.labels->mem(0)->setSpacing(d.spacing, false);
		}
		EXPECT_EQ(GraphBasedSegmentation::createCompatible({ph.image.get(), ph.labels.get()}, nullptr), c.fits) << c.what;
	}
}
