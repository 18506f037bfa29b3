// Liver detection through the machine-learning plug-in's own algorithms, with one-channel models
// the test writes: the label map must be the object the models find.
#include "../sdk/ml/BallVolume.h"

#include "specialised/LiverDetectionAlgorithm.h"

#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/ml/LocalizeSegmentAlgorithm.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	class LiverDetectionModelPlugin : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The factory the plug-in registers, with its real algorithms.
			auto factory = std::make_unique<AlgorithmFactory>("ML", true);
			factory->registerAlgorithm<ML::MachineLearningModelAlgorithm>("MachineLearningModel", "Machine Learning;Run Model");
			factory->registerAlgorithm<ML::LocalizeSegmentAlgorithm>("LocalizeSegment", "Machine Learning;Localize and Segment");
			FactoryRegistry::get().addAlgorithmFactory(std::move(factory));
		}
		void TearDown() override { FactoryRegistry::get().clear(); }
	};
}

TEST_F(LiverDetectionModelPlugin, TheLabelIsTheBallTheModelsFind)
{
	const Testing::BallVolume ball{{32, 30, 26}, {16.4, 13.8, 12.6}, 8.0};
	QTemporaryDir low, high;
	const std::string lowConfig = ball.writeModel(low, true), highConfig = ball.writeModel(high, false);
	// Both models ("ML.LocalizeSegment"), then the coarse one alone ("ML.MachineLearningModel").
	for (const std::string& fine : {highConfig, std::string()})
	{
		auto ct = ball.volume(Data::CT);
		LiverDetectionAlgorithm liver(ct.get());
		Properties settings;
		settings.setParam("lowModelConfigFile", lowConfig);
		settings.setParam("highModelConfigFile", fine);
		liver.configure(&settings);
		liver.compute();
		ASSERT_EQ(liver.status(), Algorithm::Success) << fine;
		auto output = liver.takeOutput().extractFirstImage();
		ASSERT_TRUE(output && output->mem(0)) << fine;
		EXPECT_EQ(output->modality(), Data::LABEL);
		EXPECT_EQ(ball.mismatches(*output->mem(0)), 0) << fine;
		const auto* component = output->components().get<LabelDataComponent>();
		ASSERT_TRUE(component && component->labelConfig(1));
		EXPECT_EQ(component->labelConfig(1)->name, "Liver");
	}
}
