#pragma once
// The algorithm behind the structures panel. `compute` does nothing: it owns one StructuresView,
// binds it to the host's data model (so every label map of the model is shown and label maps that
// come and go are followed), and holds the workflow operations: creating and deleting structures,
// detecting labels and measuring one structure.

#include "sdk/lib/algorithm/Algorithm.h"
#include "structures/StructuresView.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class DataModel;
}

namespace Quorvane::Seg
{
	struct StructureStatistics
	{
		int voxelCount = 0;
		/// In mm³; for a one-slice label map, the area in mm².
		double volume = 0.0;
		Eigen::Vector3d boundingBoxExtent = Eigen::Vector3d::Zero();
		Eigen::Vector3d boundingBoxCenter = Eigen::Vector3d::Zero();
		int numConnectedComponents = 0;
		bool is3D = false;
	};

	class StructuresViewAlgorithm : public Algorithm
	{
	public:
		/// Every item must be a LABEL image set; an empty selection is accepted.
		static bool createCompatible(const DataList& data, Algorithm** algorithm = nullptr);

		explicit StructuresViewAlgorithm(const std::vector<SharedImageSet*>& labelMaps = {});
		explicit StructuresViewAlgorithm(DataModel& model);
		~StructuresViewAlgorithm() override;

		void compute() override {}

		StructuresView& view() { return *m_view; }
		const StructuresView& view() const { return *m_view; }
		DataModel* dataModel() const { return m_dataModel; }

		/// Shows every label map of `model` (none for null) and follows its additions and deletions.
		void setDataModel(DataModel* model);
		void onDataAdded(Data* data);
		void onDataDeleted(const Data* data);
		/// Adds the model's label maps not yet shown, then lets every label map configure the
		/// values it holds.
		void detectLabels();

		/// A new structure for `referenceImage`: on a free value of the label map made earlier for
		/// it (with `reuseLabelMap`), else on value 1 of a new label map. Null without a data model.
		Structure* createStructure(const SharedImageSet& referenceImage, bool reuseLabelMap);
		/// "Structure", or "Structure<n>" with the smallest n ≥ 1 that no structure is named.
		std::string generateUniqueName() const;
		/// Removes the structure's configuration and clears its voxels in the focused frame; drops the
		/// label map when it was its last structure.
		void deleteStructure(Structure* structure);
		/// The image the structure's label map was made for, or null.
		const SharedImageSet* referenceImageOf(const Structure& structure) const;
		StructureStatistics computeStatistics(const Structure& structure) const;

		/// Label map → reference image, read and written by the panel too.
		std::map<const SharedImageSet*, const SharedImageSet*>& referenceImages() { return m_referenceImages; }
		/// Records a pair and forgets it when the label map is deleted; false when the label map has
		/// an entry already.
		bool addReferenceImage(const SharedImageSet* labelMap, const SharedImageSet* referenceImage);

	private:
		std::unique_ptr<StructuresView> m_view;
		DataModel* m_dataModel = nullptr;
		std::map<const SharedImageSet*, const SharedImageSet*> m_referenceImages;
		std::vector<std::shared_ptr<SignalConnection>> m_modelConnections;
	};
}
