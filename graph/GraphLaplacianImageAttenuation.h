#pragma once
// Pixel graph of one slice whose intensities are normalised to 0..1 and damped row by row (the
// last row to zero) at a rate set by "Vertical penalty", and whose horizontal edge differences
// are raised by "Horizontal penalty". Volumes get the plain pixel graph. A multi-channel image
// is damped on the mean of its channels.

#include "graph/GraphLaplacianImage.h"

namespace Quorvane
{
	class GraphLaplacianImageAttenuation : public GraphLaplacianImage
	{
	public:
		GraphLaplacianImageAttenuation();
		~GraphLaplacianImageAttenuation() override;

		Parameter<double> horizontalPenalty{"Horizontal penalty", 0.04, this};
		Parameter<double> verticalPenalty{"Vertical penalty", 2.0, this};

	protected:
		void generateGraph2D(SharedImage* image) override;

		template <typename T>
		void generateGraph2D(TypedImage<T>* image);
	};
}
