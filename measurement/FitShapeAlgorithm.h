#pragma once
// Fits a blob, a line band or an ellipse-section band to one label of the focused frame of a 2D
// label map and keeps the resulting structure; no data items are produced.

#include "measurement/SegmentedStructure.h"
#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class FitShapeAlgorithm : public Algorithm
	{
	public:
		enum ShapeType : int
		{
			Blob = 0,
			Line2D = 1,
			EllipseSection = 2
		};

		explicit FitShapeAlgorithm(SharedImageSet* labels);
		~FitShapeAlgorithm() override;

		/// Exactly one item, a 2D label map.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override;

		/// The structure of the last computation that built one, or null.
		const Seg::SegmentedStructure* structure() const { return m_structure.get(); }

		Parameter<unsigned char> label{"label", 1, this};
		Parameter<ShapeType> shapeType{"shapeType", Blob, this};
		Parameter<double> margin{"margin", 0.0, this};

	private:
		SharedImageSet* m_labels;
		std::unique_ptr<Seg::SegmentedStructure> m_structure;
	};
}
