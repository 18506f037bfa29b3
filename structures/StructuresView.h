#pragma once
// The structures of a set of label maps: one structure for every configured non-zero value of
// every label map, kept in step with the label maps' LabelDataComponents. Announces each structure
// that comes, changes or goes; `structureRemoved` fires after the structure is destroyed, so its
// argument serves only as a key. GUI thread only.

#include "sdk/core/Signal.h"
#include "sdk/core/Utils.h"
#include "structures/Structure.h"

#include <memory>
#include <utility>
#include <vector>

namespace Quorvane
{
	class LabelDataComponent;
	class SharedImage;
	class SharedImageSet;
	namespace GL
	{
		class ImageProgram;
		class Sampler;
	}
}

namespace Quorvane::Seg
{
	class StructuresView : public SignalReceiver, public Utils::NotCopyable
	{
	public:
		enum StructureSelection : int
		{
			All = 0,
			Visible = 1
		};

		struct LabelMapInfo
		{
			LabelDataComponent* labelDataComponent = nullptr;
			std::vector<Structure*> structures;
			/// Ascending; always the values of `structures`.
			std::vector<int> sortedValues;
			std::vector<std::shared_ptr<SignalConnection>> connections;
		};

		explicit StructuresView(const std::vector<SharedImageSet*>& labelMaps = {});
		/// Destroys the structures, newest first, without announcing them.
		~StructuresView() override;

		Signal<Structure*> structureAdded;
		Signal<Structure*> structureChanged;
		Signal<Structure*> structureRemoved;

		/// Removes every label map, then adds the given ones in order.
		void setLabelMaps(const std::vector<SharedImageSet*>& labelMaps);
		/// Adds a LABEL set and one structure per configured value; other sets are refused.
		void addLabelMap(SharedImageSet* labelMap);
		void removeLabelMap(const SharedImageSet* labelMap);
		/// Creates the structure of (label map, value), configuring the value when needed.
		Structure* addStructure(SharedImageSet& labelMap, int value);
		void removeStructure(Structure* structure);
		/// Brings the structures of the component's label map in step with its configured values.
		void onLabelDataComponentChanged(LabelDataComponent* component);

		/// Every structure in creation order.
		std::vector<Structure*> structures();
		std::vector<const Structure*> structures() const;
		std::vector<Structure*> structuresOf(const SharedImageSet* labelMap) const;
		/// The label maps in the order they were added.
		std::vector<SharedImageSet*> labelMaps();
		std::vector<const SharedImageSet*> labelMaps() const;
		const LabelMapInfo* labelMapInfo(const SharedImageSet* labelMap) const;

		/// Mask in the geometry of the focused frame of `structure`'s label map: 0 where a voxel of
		/// one of the other structures lies, 1 elsewhere. Needs a current GL context.
		std::unique_ptr<SharedImage> computeOtherLabelsMask(const Structure& structure, StructureSelection selection) const;
		std::unique_ptr<SharedImage> computeOtherLabelsMask(const Structure& structure,
															const std::vector<const Structure*>& others) const;

	private:
		LabelMapInfo* find(const SharedImageSet* labelMap);

		std::vector<std::unique_ptr<Structure>> m_structures;
		std::vector<std::pair<SharedImageSet*, LabelMapInfo>> m_labelMaps;
		/// Set while addStructure configures a value itself, so that the reconciliation the
		/// component's signal starts does not create the same structure a second time.
		bool m_configuring = false;
		mutable std::unique_ptr<GL::ImageProgram> m_program;
		mutable std::unique_ptr<GL::Sampler> m_sampler;
	};
}
