#pragma once
// Panel of the spline label painter: the generic parameter panel whose Compute first takes the
// spline from the first spline annotation attached to the input image.

#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/geometry/Spline.h"

namespace Quorvane
{
	class SplineLabelPainterAlgorithm;

	class SplineLabelPainterAlgorithmController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit SplineLabelPainterAlgorithmController(SplineLabelPainterAlgorithm* algorithm);

	public slots:
		void onCompute() override;

	private:
		SplineLabelPainterAlgorithm* m_painter;
		/// The annotation's curve in world coordinates, kept for the algorithm, which borrows it.
		Spline m_spline;
	};
}
