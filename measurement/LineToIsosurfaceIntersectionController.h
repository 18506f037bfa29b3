#pragma once
// The panel of LineToIsosurfaceIntersectionAlgorithm: the generic parameter panel with a
// "Set Line" button that lets the user draw an arrow; computing marks the crossing with a ball.

#include "sdk/lib/algorithm/DefaultAlgorithmController.h"

class QPushButton;

namespace Quorvane
{
	class InteractiveObject;
	class LineToIsosurfaceIntersectionAlgorithm;

	class LineToIsosurfaceIntersectionController : public DefaultAlgorithmController
	{
		Q_OBJECT
	public:
		explicit LineToIsosurfaceIntersectionController(LineToIsosurfaceIntersectionAlgorithm* algorithm);
		~LineToIsosurfaceIntersectionController() override;

		void init() override;
		void onCompute() override;

		/// Starts a new arrow for the user to draw, replacing the previous arrow and ball.
		void onSetLine();
		InteractiveObject* arrow() const { return m_arrow; }
		InteractiveObject* ball() const { return m_ball; }
		QPushButton* setLineButton() const { return m_setLine; }

	private:
		void removeAnnotation(InteractiveObject*& annotation);

		LineToIsosurfaceIntersectionAlgorithm* m_lineAlgorithm;
		/// Both belong to the host's annotation model while registered there.
		InteractiveObject* m_arrow = nullptr;
		InteractiveObject* m_ball = nullptr;
		QPushButton* m_setLine = nullptr;
	};
}
