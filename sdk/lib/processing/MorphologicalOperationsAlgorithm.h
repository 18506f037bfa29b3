#pragma once
// Grey-value morphology on every frame of an image set: dilation (maximum), erosion (minimum),
// opening and closing over a structuring element of radius `Size` voxels, in 2D for frames of one
// slice and in 3D otherwise. Each channel is filtered on its own. Voxels outside the frame do
// not take part, so the frame border neither grows nor erodes a region by itself.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class MemImage;
	class SharedImageSet;

	class MorphologicalOperationsAlgorithm : public Algorithm
	{
	public:
		enum OpMode : int
		{
			Dilation = 0,
			Erosion = 1,
			Opening = 2,
			Closing = 3
		};

		/// Shape of the structuring element: all voxels within `Size` steps by this distance.
		enum Distance : int
		{
			Chebyshev = 0, ///< square or cube
			Manhattan = 1, ///< diamond or octahedron
			Euclidean = 2  ///< disc or ball
		};

		explicit MorphologicalOperationsAlgorithm(SharedImageSet* input);
		~MorphologicalOperationsAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setOpMode(int mode) { m_mode.setValue(mode); }
		void setOpSize(int size) { m_size.setValue(size); }
		void setInPlace(bool inPlace) { m_inPlace.setValue(inPlace); }
		/// Accepted for compatibility; the operation always runs on the CPU.
		void setUseGpu(bool useGpu) { m_useGpu = useGpu; }
		void setDistance(int distance) { m_distance.setValue(distance); }

		/// Filters every frame; in place, or into a copy of the input handed out by takeOutput.
		/// An unknown mode or distance, or a negative size, is an invalid input (status 2).
		void compute() override;
		OwningDataList takeOutput() override;

		/// The filtered copy of `image` (null when the memory cannot be had).
		static std::unique_ptr<MemImage> apply(const MemImage& image, int mode, int size, int distance);

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		bool m_useGpu = false;
		Parameter<int> m_mode{"Operation", Dilation, this};
		Parameter<int> m_size{"Size", 1, this};
		Parameter<int> m_distance{"Distance", Chebyshev, this};
		Parameter<bool> m_inPlace{"In place", false, this};
	};
}
