// The graph-based segmentation's rows in the plug-in's algorithm registration and panel mapping.
#include "graph/GraphBasedSegmentation.h"
#include "graph/GraphBasedSegmentationController.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace Quorvane;

// Looks the descriptor up by id, then drives it as a host would: compatibility check first,
// creation second, on the same data list.
TEST(SegAlgorithmFactory, RegistersTheGraphBasedSegmentation)
{
	SegAlgorithmFactory factory;
	const auto* d = factory.algorithmDescriptor("Seg.GraphBasedSegmentation");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->menuPath, "Segmentation;Graph-based Segmentation");
	EXPECT_EQ(d->attributes.bits(), 0u);

	// The data list holds raw pointers into the phantom, so the phantom is declared first and
	// outlives the algorithm made from them.
	Quorvane::Test::Phantom ph = Quorvane::Test::makeBallPhantom(12, 12, 1, Eigen::Vector3d::Ones(), 3.0);
	const DataList data{ph.image.get(), ph.labels.get()};
	EXPECT_TRUE(d->isCompatible(data));
	// An image without its label map must be refused.
	EXPECT_FALSE(d->isCompatible(DataList{ph.image.get()}));
	std::unique_ptr<Algorithm> algorithm = d->create(data);
	// A null result from create also fails here, since the cast of null is null.
	ASSERT_TRUE(dynamic_cast<GraphBasedSegmentation*>(algorithm.get()));
	EXPECT_EQ(algorithm->factoryInfo().id, "Seg.GraphBasedSegmentation");
	EXPECT_EQ(algorithm->factoryInfo().name, "Graph-based Segmentation");
	EXPECT_EQ(algorithm->inputs().items(), data.items());
}

TEST(SegAlgorithmControllerFactory, GraphBasedSegmentationGetsItsOwnPanel)
{
	// QApplication keeps references to argc and argv, so they are static like the application,
	// which must exist before any widget is built.
	static int argc = 1;
	static char name[] = "test";
	static char* argv[] = {name, nullptr};
	static QApplication app(argc, argv);
	Quorvane::Test::Phantom ph = Quorvane::Test::makeBallPhantom(12, 12, 1, Eigen::Vector3d::Ones(), 3.0);
	// Declared before the panel, so it is destroyed after the panel that points to it.
	GraphBasedSegmentation algorithm(ph.image.get(), ph.labels.get(), nullptr);
	SegAlgorithmControllerFactory factory;
	std::unique_ptr<AlgorithmController> panel(factory.create(&algorithm));
	auto* own = dynamic_cast<GraphBasedSegmentationController*>(panel.get());
	ASSERT_TRUE(own);
	EXPECT_EQ(own->algorithm(), &algorithm);
}
