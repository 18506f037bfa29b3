#pragma once
// A lasso for the host's views: holding the left button traces a closed outline (one point per
// event); on release the outline becomes a selection mask of the image set, kept as the selected
// volume: in a 2D image the area inside the outline, in a volume the part of it that the lasso
// covers as seen from the view. It writes no labels: host code reads `selectedVolume` when
// `cutFinished` is emitted. Disabling the selector or changing its image abandons a lasso in
// progress: its outline and the held button are forgotten, no mask is made and `cutFinished` is
// not emitted, so the next press begins a new lasso. Constructed disabled; GUI thread only.

#include "interactive/LambdaManipulator.h"
#include "sdk/core/Signal.h"
#include "sdk/gl/DisplayWidgetMultiAdapter.h"
#include "sdk/gl/GlFreeform.h"
#include "sdk/gl/InteractiveObject.h"

#include <memory>

namespace Quorvane
{
	class GlObject;
	class GlView;
	class SharedImageSet;
	class Spline;
}

namespace Quorvane::Seg
{
	/// The mask (255 inside, 0 outside) of `lasso`, traced in world coordinates in `view`, over
	/// the focused frame of `image`, with that frame's grid and pose.
	std::unique_ptr<SharedImageSet> cutVolume(const SharedImageSet& image, const GlView& view, const Spline& lasso);

	class FreeformSelector
	{
	public:
		explicit FreeformSelector(DisplayWidgetMultiAdapter display);
		~FreeformSelector();
		FreeformSelector(const FreeformSelector&) = delete;
		FreeformSelector& operator=(const FreeformSelector&) = delete;

		/// The image set to select in (not owned); null stops cutting.
		void setImageToBeSelected(const SharedImageSet* image);
		void enable();
		void disable();
		bool isEnabled() const { return m_enabled; }
		bool isCutting() const { return m_cutting; }
		/// The mask of the last cut (owned by the selector), or null.
		SharedImageSet* selectedVolume() const { return m_selectedVolume.get(); }
		void clearSelectedVolume() { m_selectedVolume.reset(); }
		const GlFreeform& lasso() const { return m_lasso; }

		Signal<> cutStarted;
		Signal<> cutFinished;

	private:
		bool handle(bool left, bool right, const Eigen::Vector3d& world, const GlView& view);
		/// Forgets a lasso in progress without cutting it.
		void abandonLasso();

		DisplayWidgetMultiAdapter m_display;
		const SharedImageSet* m_image = nullptr;
		bool m_enabled = false;
		std::unique_ptr<SharedImageSet> m_selectedVolume;
		LambdaManipulator m_manipulator;
		Interactive<GlObject, Manipulator> m_interactive;
		GlFreeform m_lasso;
		bool m_cutting = false;
	};
}
