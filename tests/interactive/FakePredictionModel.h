#pragma once
// Stands in for the model algorithm of the machine-learning plug-in ("ML.MachineLearningModel"):
// two channels on the input's grid, channel 0 the probability of a ball (a disk in 2D) of
// `radius` voxels around `centre` (the frame's centre when not set), or nothing at all for the
// configuration path "empty"; channel 1 its complement.

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/AlgorithmFactory.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Quorvane::Testing
{
	class FakePredictionModel : public Algorithm
	{
	public:
		static inline double radius = 6.0;
		static inline std::optional<Eigen::Vector3d> centre;

		explicit FakePredictionModel(SharedImageSet* image)
			: m_image(image)
		{
		}
		static bool createCompatible(const DataList& data, Algorithm** algorithm)
		{
			const auto sets = data.getImages();
			if (data.size() != 1 || sets.size() != 1 || sets[0]->empty())
				return false;
			if (algorithm)
				*algorithm = new FakePredictionModel(sets[0]);
			return true;
		}
		/// Makes the model available to the factory registry (clear the registry afterwards).
		static void registerModel()
		{
			auto factory = std::make_unique<AlgorithmFactory>("ML", false);
			factory->registerAlgorithm<FakePredictionModel>("MachineLearningModel", "Machine Learning;Run Model");
			FactoryRegistry::get().addAlgorithmFactory(std::move(factory));
		}
		void configure(const Properties* p) override { p->param("configPath", m_path); }
		void compute() override
		{
			ImageDescriptor d = m_image->get(-1)->descriptor();
			d.pixelType = PixelType::Float;
			d.channels = 2;
			auto out = TypedImage<float>::create(d);
			const Eigen::Vector3d c =
				centre.value_or((d.dimensions().cast<double>() - Eigen::Vector3d::Ones()) / 2.0);
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
					{
						const bool in = m_path != "empty" && (Eigen::Vector3d(x, y, z) - c).norm() < radius;
						out->at(x, y, z, 0) = in ? 0.9f : 0.1f;
						out->at(x, y, z, 1) = in ? 0.1f : 0.9f;
					}
			m_output = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(out)));
			m_output->setMatrix(0, m_image->matrix(-1));
		}
		OwningDataList takeOutput() override { return OwningDataList(std::move(m_output)); }

	private:
		SharedImageSet* m_image;
		std::string m_path;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
