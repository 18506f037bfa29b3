#pragma once
// Traces chosen label values of a label map, frame by frame, into closed spline contours kept in
// the label map's ContoursStorageComponent, and optionally writes every contour of the traced
// frames back into the label map so that it shows exactly what the contours describe.

#include "labelmap/Contour.h"
#include "sdk/core/Parameter.h"
#include "sdk/gl/AnnotationOutputInterface.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class LabelMapToContoursAlgorithm : public Algorithm, public AnnotationOutputInterface
	{
	public:
		explicit LabelMapToContoursAlgorithm(SharedImageSet* labelMap);
		~LabelMapToContoursAlgorithm() override;

		/// Exactly one label map (an image or image sequence of modality LABEL).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 success; 1 when nothing was traced, the names do not fit the values, the
		/// frame range or frame sizes do not fit the label map, or a frame of the range is a
		/// volume (contours are 2D); 2 without label values.
		/// The outlines it traces replace those that earlier runs traced for the same label values
		/// in the same frames.
		void compute() override;
		/// With "createNewImage", the label-map copy that received the contours.
		OwningDataList takeOutput() override;
		std::vector<std::unique_ptr<InteractiveObject>> outputAnnotations() override;
		/// The contours added by the runs so far (owned by the component); then forgets them.
		std::vector<Seg::Contour*> takeContours();

		/// Traces the label values in frames first … last (inclusive) of `labelMap`.
		std::vector<Seg::Contour> createContoursFromLabelMap(const SharedImageSet& labelMap, std::pair<int, int> frames,
															 const std::vector<unsigned char>& labelValues);
		/// Rewrites `frame` from the contours: each element takes the largest label value whose
		/// contours describe it (outlines traced from a label map with their holes, other contours
		/// by their inside); elements of a label that no contour describes become 0, other labels
		/// stay. Nothing happens for no contours.
		static void mergeContoursAndApply(const std::vector<const Seg::Contour*>& contours, TypedImage<unsigned char>& frame,
										  const SharedImageSet& labelMap);

		Parameter<int> p_skipFactor{"skipFactor", 1, this};
		Parameter<std::vector<unsigned char>> p_labelValues{"labelValues", std::vector<unsigned char>{1}, this};
		Parameter<std::vector<std::string>> p_labelNames{"labelNames", std::vector<std::string>{"New contour"}, this};
		Parameter<int> p_framesBegin{"framesBegin", -1, this};
		Parameter<int> p_framesEnd{"framesEnd", -1, this};
		Parameter<bool> p_reapplySegmentation{"reapplySegmentation", true, this};
		Parameter<bool> p_createNewImage{"createNewImage", false, this};
		Parameter<bool> p_refine{"refine", true, this};
		Parameter<bool> p_annotationMode{"annotationMode", false, this};

	private:
		/// createContoursFromLabelMap, also giving the last frame traced before a cancel (first − 1
		/// when none was).
		std::vector<Seg::Contour> traceFrames(const SharedImageSet& labelMap, std::pair<int, int> frames,
											  const std::vector<unsigned char>& labelValues, int& lastTraced);

		std::vector<Seg::Contour*> m_createdContours;
		SharedImageSet* m_labelMap;
		std::unique_ptr<SharedImageSet> m_outputLabelMap;
		std::vector<std::unique_ptr<InteractiveObject>> m_annotations;
	};
}
