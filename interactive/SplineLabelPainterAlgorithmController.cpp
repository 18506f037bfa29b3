/*
 * Before computing, copies the first spline annotation of the input image into world coordinates
 * and lends it to the algorithm.
 */
#include "interactive/SplineLabelPainterAlgorithmController.h"

#include "interactive/SplineLabelPainterAlgorithm.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	SplineLabelPainterAlgorithmController::SplineLabelPainterAlgorithmController(SplineLabelPainterAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, QString(), false, false)
		, m_painter(algorithm)
	{
	}

	void SplineLabelPainterAlgorithmController::onCompute()
	{
		if (auto* window = dynamic_cast<GlMainWindow*>(mainWindow()))
			for (InteractiveObject* annotation : window->annotations().getAnnotations(m_painter->inputImage(), true))
				if (auto* spline = dynamic_cast<GlSpline*>(annotation->glObject()))
				{
					// The annotation's points are in its own coordinates; the painter takes world points.
					std::vector<Eigen::Vector3d> points;
					for (const Eigen::Vector3d& p : spline->points())
						points.push_back((spline->matrix() * p.homogeneous()).head<3>());
					// A copy: later edits of the annotation reach the algorithm only at the next
					// Compute.
					m_spline = Spline(std::move(points), spline->isClosed());
					m_painter->setSpline(&m_spline);
					break;
				}
		// Must come after the spline is set. It also runs when no spline annotation was found: an
		// algorithm that never got a spline then ends with status 3.
		DefaultAlgorithmController::onCompute();
	}
}
