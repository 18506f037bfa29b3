#pragma once
// Paints a band of one label along a spline into a new label map with the GPU label painter (a
// radius in pixels and an edge adaptiveness). For an ordinary image set the label map has one
// frame matching the focused frame and the whole spline is painted (the volume path). For a
// tracked sequence of 2D frames the label map has one frame per input frame and every selected
// frame gets a dot where the spline first crosses its plane (the sweep path).
// Runs on the calling thread, which must own the current GL context.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;
	class Spline;
	class TrackedSharedImageSet;

	class SplineLabelPainterAlgorithm : public Algorithm
	{
	public:
		explicit SplineLabelPainterAlgorithm(SharedImageSet* input);
		~SplineLabelPainterAlgorithm() override;

		/// Exactly one item, an image set.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 3 without input, without spline or with fewer than two control points; 1 when the
		/// label map cannot be painted; else 0 with the new label map as output (all zero, with a
		/// warning, for a spline that misses the image).
		void compute() override;
		OwningDataList takeOutput() override;

		/// The spline (not owned) in world coordinates.
		void setSpline(Spline* spline) { m_spline = spline; }
		Spline* spline() const { return m_spline; }
		SharedImageSet* inputImage() const { return m_input; }

		void computeSweep(TrackedSharedImageSet* tracked);
		void computeVolume();

		Parameter<unsigned char> label{"label", 1, this};
		/// Uniform samples along the spline; below 1 the volume path joins the control points.
		Parameter<int> numSplinePts{"numSplinePts", 1000, this};
		/// Brush radius in pixels.
		Parameter<double> radius{"radius", 20.0, this};
		Parameter<double> adaptiveness{"adaptiveness", 0.8, this};

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		Spline* m_spline = nullptr;
	};
}
