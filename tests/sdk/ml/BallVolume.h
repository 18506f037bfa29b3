#pragma once
// A ball of value 10 in a 16-bit volume of zeros: the object that the tests' one-channel models
// find (linear normalisation x / 10 and an identity kernel give its probability, 1 inside, 0
// outside).

#include "TinyModel.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::Testing
{
	struct BallVolume
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d centre;
		double radius;

		bool contains(int x, int y, int z) const { return (Eigen::Vector3d(x, y, z) - centre).norm() <= radius; }

		std::unique_ptr<SharedImageSet> volume(int modality) const
		{
			auto image = TypedImage<short>::zeros(ImageDescriptor(PixelType::Short, dims.x(), dims.y(), dims.z()));
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
						image->at(x, y, z) = contains(x, y, z) ? 10 : 0;
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
			set->setModality(Data::Modality(modality));
			return set;
		}

		/// Voxels where a label map differs from the ball (label 1 inside, 0 outside); -1 for a
		/// map of another size.
		int mismatches(const MemImage& labels) const
		{
			if (labels.dimensions() != dims)
				return -1;
			int wrong = 0;
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
						wrong += labels.value(x, y, z) != (contains(x, y, z) ? 1.0 : 0.0);
			return wrong;
		}

		/// Writes a one-channel model that gives the ball's probability into `dir` (resampling
		/// the image to the ball's own grid first when `onOwnGrid`); returns its configuration's path.
		std::string writeModel(const QTemporaryDir& dir, bool onOwnGrid) const
		{
			const Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
			std::string extra = "normalisation = linear 0.1 0\n";
			if (onOwnGrid)
				extra += "inputSize = " + std::to_string(dims.x()) + " " + std::to_string(dims.y()) + " " +
						 std::to_string(dims.z()) + "\n";
			return writeTinyModel(dir, dims.x(), dims.y(), 1, {identity}, extra);
		}
	};
}
