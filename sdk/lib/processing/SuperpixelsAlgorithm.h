#pragma once
// Over-segments an image into SLIC superpixels. The output is a one-channel 32-bit integer map of
// the image's grid whose values are the positions of the superpixels in `superpixels()`.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/processing/Superpixel.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;

	class SuperpixelsAlgorithm : public Algorithm
	{
	public:
		explicit SuperpixelsAlgorithm(SharedImage* image);
		~SuperpixelsAlgorithm() override;

		/// Computes the superpixels; without an image or memory the status is an error.
		void compute() override;
		/// The map as an image set with one frame, once; empty before a successful compute.
		OwningDataList takeOutput() override;
		/// The records of the last compute, in map-value order.
		const std::vector<Superpixel>& superpixels() const { return m_superpixels; }

		Parameter<bool> randomIndices{"Random indices", false, this};
		Parameter<bool> verbose{"Verbose", false, this};
		Parameter<int> numberOfSuperpixels{"Number of superpixels", 5000, this};
		Parameter<double> adaptiveness{"Adaptiveness", 2.5, this};
		Parameter<int> iterations{"Number of iterations", 5, this};

	private:
		SharedImage* m_image;
		std::vector<Superpixel> m_superpixels;
		std::unique_ptr<SharedImage> m_map;
	};
}
