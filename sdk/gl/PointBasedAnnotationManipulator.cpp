/*
 * Lets the mouse add, drag or shift the points of an annotation, depending on the mode. A press
 * either adds a point or grabs something and records its depth, moves then follow the cursor at
 * that depth, and a left release lets go. m_grabbed carries the state between events: -1 for
 * nothing, -2 for the whole annotation, otherwise a point index.
 */
#include "sdk/gl/PointBasedAnnotationManipulator.h"

#include "sdk/gl/GlPointBasedAnnotation.h"
#include "sdk/gl/View.h"

#include <Eigen/LU>

namespace Quorvane
{
	PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation, int mode)
		: m_annotation(annotation)
		, m_mode(mode)
	{
	}

	Eigen::Vector3d PointBasedAnnotationManipulator::toObject(const Eigen::Vector3d& world) const
	{
		// Dropping the fourth component without dividing by it is right only for an affine matrix.
		return (m_annotation->matrix().inverse() * world.homogeneous()).head<3>();
	}

	Eigen::Vector3d PointBasedAnnotationManipulator::toWorld(const Eigen::Vector3d& object) const
	{
		return (m_annotation->matrix() * object.homogeneous()).head<3>();
	}

	int PointBasedAnnotationManipulator::pick(const Eigen::Vector2d& window, const GlView& view) const
	{
		int best = -1;
		double bestDistance = m_pickRadius;
		for (int i = 0; i < m_annotation->numberOfPoints(); ++i)
		{
			const Eigen::Vector3d w = view.state().project(toWorld(m_annotation->points()[size_t(i)]));
			const double d = (w.head<2>() - window).norm();
			// Distances are in window pixels and ignore depth. A point exactly on the radius
			// counts, and of two equally near points the later one wins, being drawn from a higher
			// index.
			if (d <= bestDistance)
			{
				best = i;
				bestDistance = d;
			}
		}
		return best;
	}

	GUI::EventResult PointBasedAnnotationManipulator::handleInputEvent(const GUI::InputEvent& event, const GUI::View& view)
	{
		const GUI::MouseEvent* mouse = event.asMouseEvent();
		if (!mouse || !m_annotation || m_mode == None || !m_annotation->visible() || !m_annotation->editable())
			return {};
		const GlView& glView = *view.view();
		const Eigen::Vector2d& pos = mouse->position();
		switch (mouse->type())
		{
		case GUI::MouseEvent::Press:
		{
			if (mouse->button() != GUI::LeftButton)
				return {};
			if (m_mode == Create)
			{
				// Depth 0.5 is the plane of a slice view.
				if (!m_annotation->addPoint(toObject(glView.state().unproject({pos.x(), pos.y(), 0.5}))))
					return {};
				// A negative maximum means no limit. With a maximum of 2, the second click adds
				// its point and switches to Edit, so a third press picks instead of adding.
				const int max = m_annotation->maxPoints();
				if (max >= 0 && m_annotation->numberOfPoints() >= max)
					m_mode = Edit;
				return GUI::EventResult::accepted();
			}
			const int index = pick(pos, glView);
			if (index < 0)
				return {};
			const Eigen::Vector3d world = toWorld(m_annotation->points()[size_t(index)]);
			m_grabDepth = glView.state().project(world).z();
			m_grabbed = m_mode == Move ? -2 : index;
			m_lastWorld = glView.state().unproject({pos.x(), pos.y(), m_grabDepth});
			GUI::EventResult result = GUI::EventResult::accepted();
			result.cursor = Qt::ClosedHandCursor;
			return result;
		}
		case GUI::MouseEvent::Move:
		{
			if (m_grabbed == -1)
				return {};
			const Eigen::Vector3d world = glView.state().unproject({pos.x(), pos.y(), m_grabDepth});
			if (m_grabbed >= 0)
				m_annotation->setPoint(m_grabbed, toObject(world));
			else
			{
				std::vector<Eigen::Vector3d> points = m_annotation->points();
				// Subtracting two converted positions cancels the matrix's translation and leaves
				// the shift in object axes, with rotation and scale accounted for.
				const Eigen::Vector3d shift = toObject(world) - toObject(m_lastWorld);
				for (Eigen::Vector3d& p : points)
					p += shift;
				m_annotation->setPoints(std::move(points));
			}
			// The next shift is measured from here; without this, each move would add the whole
			// drag again.
			m_lastWorld = world;
			GUI::EventResult result = GUI::EventResult::accepted();
			result.cursor = Qt::ClosedHandCursor;
			return result;
		}
		case GUI::MouseEvent::Release:
			if (m_grabbed == -1 || mouse->button() != GUI::LeftButton)
				return {};
			m_grabbed = -1;
			return GUI::EventResult::accepted();
		default:
			return {};
		}
	}
}
