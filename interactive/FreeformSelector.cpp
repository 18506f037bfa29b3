/*
 * Collects the points of a lasso while the left button is held and turns them into a mask on
 * release. Events reach handle() through the manipulator, which is registered in the display's
 * views together with the drawn outline. cutVolume() does the conversion, by rasterising for a
 * single slice or by projecting the lasso into the view for a volume. m_cutting marks a lasso in
 * progress and separates a release from a plain move.
 */
#include "interactive/FreeformSelector.h"

#include "sdk/gl/GlView.h"
#include "sdk/gl/View.h"
#include "sdk/gl/VolumeFreeformCroppingAlgorithm.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane::Seg
{
	// Returns null when the set has no focused frame, so callers must check the result.
	std::unique_ptr<SharedImageSet> cutVolume(const SharedImageSet& image, const GlView& view, const Spline& lasso)
	{
		const SharedImage* frame = image.get(-1);
		if (!frame)
			return nullptr;
		const ImageDescriptor d = frame->descriptor();
		if (d.slices <= 1)
		{
			// The outline in the frame's own coordinates, rasterised over its pixels.
			const Eigen::Matrix4d& m = frame->matrix();
			std::vector<Eigen::Vector3d> points;
			for (const Eigen::Vector3d& p : lasso.points())
				points.push_back((m * p.homogeneous()).head<3>());
			auto mask = TypedImage<unsigned char>::create(d.dimensions());
			// The spacing has to be set first, because the rasteriser below reads it back from the
			// mask.
			mask->setSpacing(d.spacing, true);
			// A lasso of fewer than three points rasterises to nothing: an empty mask.
			mask->fill(0);
			Spline(points, true).convertToLabelMap(mask->pointer(), d.width, d.height, mask->spacing(), 255, 0, true);
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(mask)));
			// Gives the mask the frame's pose, so that it lies over the image in the world.
			set->get()->setMatrix(m);
			set->setModality(Data::LABEL);
			return set;
		}
		// In a volume: the lasso in view pixels relative to the view's centre, y downward.
		VolumeFreeformCroppingAlgorithm cropping(image);
		const GL::ViewState& state = view.state();
		const Eigen::Vector4i viewport = state.viewport();
		const Eigen::Vector2i size = view.size();
		std::vector<Eigen::Vector3d> points;
		for (const Eigen::Vector3d& p : lasso.points())
		{
			const Eigen::Vector3d s = state.project(p);
			// Flips y, which runs upward after projection, and then moves the origin to the
			// centre. With an 800 by 600 view and a viewport at 0, 0, the projected point (0, 600)
			// becomes (0, 0) and ends as (-399.5, -299.5); (400, 300) ends as (0.5, 0.5).
			const double x = s.x() - viewport.x(), y = viewport.y() + viewport.w() - s.y();
			points.emplace_back(x - size.x() / 2.0 + 0.5, y - size.y() / 2.0 + 0.5, 0.0);
		}
		cropping.addSelectionMask(Spline(points, true), state, VolumeFreeformCroppingAlgorithm::Add);
		cropping.compute();
		return cropping.takeSelection();
	}

	// m_interactive receives the address of m_manipulator, and the manipulator's callback captures
	// this, so the object must stay where it was built.
	FreeformSelector::FreeformSelector(DisplayWidgetMultiAdapter display)
		: m_display(display)
		, m_manipulator([this](bool left, bool right, const Eigen::Vector3d& world, const GlView& view) {
			return handle(left, right, world, view);
		})
		, m_interactive(nullptr, &m_manipulator, false)
	{
		m_lasso.setClosed(true);
		m_lasso.setLabelVisible(false);
		m_lasso.setEditable(false);
	}

	FreeformSelector::~FreeformSelector()
	{
		// The views hold pointers to m_interactive and m_lasso, which are members and vanish with
		// this object.
		disable();
	}

	void FreeformSelector::setImageToBeSelected(const SharedImageSet* image)
	{
		// Setting the same image again leaves a lasso in progress untouched. A real change drops
		// it, but keeps the mask of the last cut.
		if (image == m_image)
			return;
		m_image = image;
		if (m_cutting)
		{
			abandonLasso();
			m_display.update();
		}
	}

	void FreeformSelector::abandonLasso()
	{
		m_cutting = false;
		m_lasso.setPoints({});
		// The release of the abandoned lasso may never reach the manipulator.
		m_manipulator.reset();
	}

	void FreeformSelector::enable()
	{
		if (m_enabled)
			return;
		m_enabled = true;
		for (GUI::View* view : m_display.views())
		{
			view->addObject(&m_interactive);
			if (GlView* gl = view->view())
				gl->addObject(&m_lasso);
		}
		m_display.update();
	}

	void FreeformSelector::disable()
	{
		if (!m_enabled)
			return;
		m_enabled = false;
		abandonLasso();
		for (GUI::View* view : m_display.views())
		{
			view->removeObject(&m_interactive);
			if (GlView* gl = view->view())
				gl->removeObject(&m_lasso);
		}
		m_display.update();
	}

	// Returns true when the event was used. Pointers obtained from selectedVolume() end with the
	// next left press, which destroys the mask.
	bool FreeformSelector::handle(bool left, bool, const Eigen::Vector3d& world, const GlView& view)
	{
		if (!m_enabled || !m_image)
			return false;
		if (left)
		{
			// A new lasso drops the previous mask at once.
			m_selectedVolume.reset();
			if (!m_cutting)
			{
				m_cutting = true;
				cutStarted.emitSignal();
			}
			std::vector<Eigen::Vector3d> points = m_lasso.points();
			points.push_back(world);
			m_lasso.setPoints(std::move(points));
			return true;
		}
		// A move without a button and without a lasso is left to others.
		if (!m_cutting)
			return false;
		// The mask is made while the lasso still has its points. The signal comes last, so
		// receivers find the mask in place and isCutting() false; the mask can be null if the
		// image has no focused frame.
		m_selectedVolume = cutVolume(*m_image, view, m_lasso.spline());
		m_lasso.setPoints({});
		m_cutting = false;
		cutFinished.emitSignal();
		return true;
	}
}
