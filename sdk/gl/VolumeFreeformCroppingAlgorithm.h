#pragma once
// Selects the part of an image set's focused frame that a lasso drawn in a view covers, as seen
// from that view: every voxel whose centre projects inside the lasso, at any depth (a prism for
// orthographic views, a cone for perspective ones). The lasso is given in view pixels relative to
// the view's centre (x to the right, y downward; pixel i lies at i − (width − 1)/2). `compute`
// makes the selection: a one-channel unsigned 8-bit set of the frame's grid and pose, 255 where
// selected and 0 elsewhere.

#include "sdk/gl/ViewState.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/geometry/Spline.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class VolumeFreeformCroppingAlgorithm : public Algorithm
	{
	public:
		/// How a lasso combines with the selection made so far.
		enum SelectionMode : int
		{
			/// The covered voxels are added.
			Add = 0
		};

		explicit VolumeFreeformCroppingAlgorithm(const SharedImageSet& image);

		/// Records a lasso and the camera it was drawn with; false (nothing recorded) for an
		/// unknown mode.
		bool addSelectionMask(const Spline& lasso, const GL::ViewState& view, int mode = Add);

		/// Builds the selection of every recorded lasso. Status 3 without a focused frame.
		void compute() override;
		OwningDataList takeOutput() override;
		/// The selection made by the last `compute`, or null.
		std::unique_ptr<SharedImageSet> takeSelection() { return std::move(m_selection); }

	private:
		struct Lasso
		{
			Spline outline;
			GL::ViewState view;
		};

		const SharedImageSet& m_image;
		std::vector<Lasso> m_lassos;
		std::unique_ptr<SharedImageSet> m_selection;
	};
}
