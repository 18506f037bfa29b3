#pragma once
// Edits a point-based annotation with the left mouse button: in Create mode each click adds a
// point where the pointer is until the shape has all its points (then the mode becomes Edit); in
// Edit mode a point within the pick radius is dragged; in Move mode dragging near any point moves
// the whole annotation. Nothing happens while the annotation is hidden or not editable.

#include "sdk/gl/Manipulator.h"

#include <Eigen/Core>

namespace Quorvane
{
	class GlPointBasedAnnotation;

	class PointBasedAnnotationManipulator : public Manipulator
	{
	public:
		enum InteractionMode : int
		{
			/// Input passes through untouched.
			None = 0,
			Create = 1,
			Edit = 2,
			Move = 3
		};

		explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation, int mode = Edit);

		GlPointBasedAnnotation* annotation() const { return m_annotation; }
		int interactionMode() const { return m_mode; }
		void setInteractionMode(int mode) { m_mode = mode; }
		/// Distance in pixels within which a point is picked.
		double pickRadius() const { return m_pickRadius; }
		void setPickRadius(double pixels) { m_pickRadius = pixels; }
		/// Index of the point being dragged, −1 for none (−2 while moving the whole annotation).
		int grabbedPoint() const { return m_grabbed; }

		GUI::EventResult handleInputEvent(const GUI::InputEvent& event, const GUI::View& view) override;

	private:
		/// The nearest point within the pick radius of a window position, or −1.
		int pick(const Eigen::Vector2d& window, const GlView& view) const;
		Eigen::Vector3d toObject(const Eigen::Vector3d& world) const;
		Eigen::Vector3d toWorld(const Eigen::Vector3d& object) const;

		GlPointBasedAnnotation* m_annotation;
		int m_mode;
		double m_pickRadius = 6.0;
		int m_grabbed = -1;
		double m_grabDepth = 0.5;
		Eigen::Vector3d m_lastWorld = Eigen::Vector3d::Zero();
	};
}
