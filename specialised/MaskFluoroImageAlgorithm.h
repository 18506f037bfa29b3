#pragma once
// Finds the part of a single fluoroscopy frame that holds image content and attaches a mask for
// it to the frame; the pixels are never changed. An image intensifier's field of view is the
// circle that a Hough transform finds; a flat panel's is the exposed (non-black) region, one
// connected piece, without the columns up to the rightmost coloured (overlay) pixel.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"

#include <Eigen/Core>

namespace Quorvane
{
	class SharedImage;
	template <typename T>
	class TypedImage;

	class MaskFluoroImageAlgorithm : public Algorithm
	{
	public:
		enum Mode : int
		{
			ImageIntensifier = 0,
			FlatField = 1
		};

		/// The radius range defaults to a third to a half (plus 10) of the frame's smaller side.
		explicit MaskFluoroImageAlgorithm(SharedImage& frame);
		~MaskFluoroImageAlgorithm() override;

		/// Exactly one item, a 2D image set holding exactly one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 when the frame got its mask or no circle was found (the frame keeps its mask);
		/// 1 for invalid parameters, a failed step, a frame without a finite pixel or an empty
		/// flat-panel field (logged), without touching the frame. The circle search ignores the
		/// most extreme 0.1 % of the grey values at either end (detector defects).
		void compute() override;
		/// Nothing: the result is the frame's mask.
		OwningDataList takeOutput() override;

		Parameter<Mode> mode{"mode", ImageIntensifier, this};
		Parameter<int> downsampleFactor{"downsampleFactor", 1, this};
		Parameter<int> margin{"margin", 3, this};
		Parameter<Eigen::Vector2i> radiusRange{"radiusRange", Eigen::Vector2i(-1, -1), this};
		Parameter<double> colorThreshold{"colorThreshold", 0.1, this};

	private:
		/// Each returns false when a step fails; each moves `task` (of 100 steps) up to its end.
		bool maskIntensifier(const TypedImage<float>& image, Progress::Task& task);
		bool maskFlatField(TypedImage<float>& image, Progress::Task& task);

		SharedImage& m_frame;
	};
}
