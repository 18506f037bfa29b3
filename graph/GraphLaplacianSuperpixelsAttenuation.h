#pragma once
// Superpixel graph whose features are normalised over the graph and damped more the lower a
// superpixel lies ("Vertical penalty"), and whose horizontal neighbours are further apart
// ("Horizontal penalty").

#include "graph/GraphLaplacianSuperpixels.h"

namespace Quorvane
{
	class GraphLaplacianSuperpixelsAttenuation : public GraphLaplacianSuperpixels
	{
	public:
		GraphLaplacianSuperpixelsAttenuation();
		~GraphLaplacianSuperpixelsAttenuation() override;

		void generateGraph(SharedImage& image, SharedImage& labels) override;

		Parameter<double> verticalPenalty{"Vertical penalty", 2.0, this};
		Parameter<double> horizontalPenalty{"Horizontal penalty", 0.04, this};
	};
}
