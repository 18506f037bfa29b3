/*
 * Runs liver detection against recording fakes, so the choice of model files and the keys handed
 * on are tested without a network. The fixture registers two fakes under the names the detection
 * asks for; a fake stores its id and properties in a global when configured and later gives out a
 * fixed probability image. The tests run compute() and then read that global, so the fixture has
 * to reset it before each test and empty the registry afterwards.
 */
#include "specialised/LiverDetectionAlgorithm.h"

#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// What the stand-in of the machine-learning plug-in was last asked: its id and its keys.
	struct LiverModelCall
	{
		std::string id;
		Properties properties;
	};
	// A global, because the fakes are created behind the factory and a test holds no pointer to
	// them. It keeps only the latest configuration; an empty id means that no fake was configured
	// since SetUp.
	LiverModelCall g_liverModelCall;

	// Stand-in for the model algorithms that records their keys. Its output, a one-channel
	// probability image of five voxels, is what "ML.MachineLearningModel" gives; the real
	// "ML.LocalizeSegment" gives a label map (LiverDetectionModelPluginTest runs the real ones).
	template <int Kind>
	class FakeLiverModel : public Algorithm
	{
	public:
		// A null `algorithm` only asks whether the data fits. Otherwise the caller receives a new
		// object and owns it.
		static bool createCompatible(const DataList& data, Algorithm** algorithm)
		{
			if (data.size() != 1)
				return false;
			if (algorithm)
				*algorithm = new FakeLiverModel();
			return true;
		}
		void configure(const Properties* properties) override
		{
			// The properties are copied, since the caller's object may be gone by the time a test
			// looks at them.
			g_liverModelCall = LiverModelCall{Kind == 0 ? "ML.LocalizeSegment" : "ML.MachineLearningModel", *properties};
		}
		void compute() override { setStatus(Success); }
		OwningDataList takeOutput() override
		{
			auto probability = TypedImage<float>::create(Eigen::Vector3i(5, 1, 1), 1);
			// 0.49 and 0.5 sit on either side of the label threshold, with 0.5 exactly on it, so a
			// comparison that excludes the bound would show.
			const float values[5] = {0.2f, 0.49f, 0.5f, 0.75f, 1.0f};
			std::copy(values, values + 5, probability->pointer());
			return OwningDataList(std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(probability))));
		}
	};

	class LiverDetectionAlgorithmTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			auto factory = std::make_unique<AlgorithmFactory>("ML", false);
			factory->registerAlgorithm<FakeLiverModel<0>>("LocalizeSegment", "Machine Learning;Localize and Segment");
			factory->registerAlgorithm<FakeLiverModel<1>>("MachineLearningModel", "Machine Learning;Model");
			FactoryRegistry::get().addAlgorithmFactory(std::move(factory));
			g_liverModelCall = LiverModelCall{std::string(), Properties()};
		}
		// The registry is shared by the whole process; fakes left in it would be found by later
		// tests.
		void TearDown() override { FactoryRegistry::get().clear(); }

		static std::unique_ptr<SharedImageSet> volume(int modality)
		{
			// The voxels can stay zero because the fakes never look at their input; only the
			// modality matters here.
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<short>::zeros(ImageDescriptor(PixelType::Short, 5, 1, 2))));
			set->setModality(Data::Modality(modality));
			return set;
		}
	};
}

TEST_F(LiverDetectionAlgorithmTest, ModelConfigurationsByModality)
{
	struct Case
	{
		int modality;
		std::string low, high;
	};
	for (const Case& c :
		 {Case{Data::CT, "Legacy/CT-Liver/torch/liver-coarse.yaml", "Legacy/CT-Liver/torch/liver.yaml"},
		  Case{Data::MR, "Legacy/MR-Liver/2020-03-09-segmentation_liver_coarse_mr/liver-coarse.yaml",
			   "Legacy/MR-Liver/wholeliver_fine_segmentation_model_2mm/model.yaml"},
		  Case{Data::NM, "", ""}})
	{
		auto input = volume(c.modality);
		LiverDetectionAlgorithm liver(input.get());
		EXPECT_EQ(liver.lowModelConfigFile.value, c.low);
		EXPECT_EQ(liver.highModelConfigFile.value, c.high);
		// The path chosen by modality goes into the value alone, while the default stays empty.
		EXPECT_EQ(liver.lowModelConfigFile.defaultValue, std::string());
		Properties record;
		liver.configuration(&record);
		EXPECT_EQ(record.keys(), (std::vector<std::string>{"lowModelConfigFile", "highModelConfigFile"}));
	}
	auto nm = volume(Data::NM);
	LiverDetectionAlgorithm none(nm.get());
	none.compute();
	// Without a coarse model compute() ends before it configures any model. The loop above never
	// calls compute(), so the id is still the empty one from SetUp.
	EXPECT_EQ(none.status(), Algorithm::IncompleteInput);
	EXPECT_TRUE(g_liverModelCall.id.empty());

	auto ct = volume(Data::CT);
	DataList two;
	two.add(ct.get());
	two.add(nm.get());
	// Two volumes are refused even though the first alone would do.
	EXPECT_FALSE(LiverDetectionAlgorithm::createCompatible(two, nullptr));
}

TEST_F(LiverDetectionAlgorithmTest, BothModelsGoToLocalizeSegmentWithTheirKeys)
{
	auto ct = volume(Data::CT);
	DataList list;
	list.add(ct.get());
	Algorithm* raw = nullptr;
	ASSERT_TRUE(LiverDetectionAlgorithm::createCompatible(list, &raw));
	std::unique_ptr<Algorithm> liver(raw);
	liver->compute();
	ASSERT_EQ(liver->status(), Algorithm::Success);
	EXPECT_EQ(g_liverModelCall.id, "ML.LocalizeSegment");
	// The keys are compared as a vector, so their order counts as well as their names.
	EXPECT_EQ(g_liverModelCall.properties.keys(), (std::vector<std::string>{"lowResNetPath", "highResNetPath", "percentile"}));
	std::string low, high;
	// Starts at a value other than the expected 0.05, so a parameter that was not delivered cannot
	// pass.
	double percentile = 0;
	EXPECT_TRUE(g_liverModelCall.properties.param("lowResNetPath", low));
	EXPECT_TRUE(g_liverModelCall.properties.param("highResNetPath", high));
	EXPECT_TRUE(g_liverModelCall.properties.param("percentile", percentile));
	EXPECT_EQ(low, "Legacy/CT-Liver/torch/liver-coarse.yaml");
	EXPECT_EQ(high, "Legacy/CT-Liver/torch/liver.yaml");
	EXPECT_EQ(percentile, 0.05);
}

TEST_F(LiverDetectionAlgorithmTest, WithoutFineModelOnlyTheCoarseModelRunsAndMissingPluginFails)
{
	auto mr = volume(Data::MR);
	LiverDetectionAlgorithm liver(mr.get());
	Properties settings;
	// An explicitly empty path replaces the fine model that the constructor picked for MR. The
	// coarse path is left out of the settings and has to keep its preset.
	settings.setParam("highModelConfigFile", std::string());
	liver.configure(&settings);
	liver.compute();
	ASSERT_EQ(liver.status(), Algorithm::Success);
	EXPECT_EQ(g_liverModelCall.id, "ML.MachineLearningModel");
	EXPECT_EQ(g_liverModelCall.properties.keys(), (std::vector<std::string>{"configPath"}));
	// The probability becomes label 1 from 0.5 to 1, both included.
	auto output = liver.takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	EXPECT_EQ(output->modality(), Data::LABEL);
	const auto* labels = dynamic_cast<const TypedImage<unsigned char>*>(output->mem(0));
	ASSERT_TRUE(labels);
	// From the fake's 0.2, 0.49, 0.5, 0.75 and 1.0: the first two stay background.
	const unsigned char expected[5] = {0, 0, 1, 1, 1};
	for (int x = 0; x < 5; ++x)
		EXPECT_EQ(labels->at(x, 0), expected[x]) << x;
	const auto* component = output->components().get<LabelDataComponent>();
	ASSERT_TRUE(component);
	ASSERT_TRUE(component->labelConfig(1));
	EXPECT_EQ(component->labelConfig(1)->name, "Liver");

	// With the registry empty, the new object still has both MR paths, so the error comes from the
	// absent model algorithm and not from incomplete input.
	FactoryRegistry::get().clear();
	LiverDetectionAlgorithm unloaded(mr.get());
	unloaded.compute();
	EXPECT_EQ(unloaded.status(), Algorithm::Error);
	EXPECT_TRUE(unloaded.takeOutput().extractFirstImage() == nullptr);
}
