#pragma once
// The contours kept on a label map: one list of owned contours per frame, stored with the label
// map under the component id "ContoursStorageComponent". Frame lists are made on demand and are
// independent of the label map's frame count.

#include "labelmap/Contour.h"
#include "sdk/lib/data/DataComponent.h"
#include "sdk/lib/geometry/FrameBasedPointCloud.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class TrackedSharedImageSet;
}

namespace Quorvane::Seg
{
	class ContoursStorageComponent : public DataComponent<ContoursStorageComponent>
	{
	public:
		using ContourList = std::vector<std::unique_ptr<Contour>>;

		/// Frame lists a stored record may ask for; a larger or negative "frameCount" is not trusted.
		static constexpr long long maximumFrameCount = 1 << 20;

		ContoursStorageComponent() = default;
		ContoursStorageComponent(const ContoursStorageComponent& other);
		/// Makes this component a deep copy of the other: as many lists, each holding copies of the
		/// other's contours in order (assigning a component to itself changes nothing).
		ContoursStorageComponent& operator=(const ContoursStorageComponent& other);
		~ContoursStorageComponent() override;

		std::string id() const override { return "ContoursStorageComponent"; }

		/// Equal when the contours of both, taken frame after frame, are pairwise equal.
		bool operator==(const ContoursStorageComponent& other) const;

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Appends a copy to the list of the contour's frame (made when missing); its index there.
		/// The frame must not be negative.
		int add(const Contour& contour);
		int add(Contour&& contour);

		/// The list of `frame`, made (with the lists before it) when missing; frame ≥ 0.
		ContourList& contours(int frame);
		/// Every contour, in frame order and list order; the component keeps ownership.
		std::vector<Contour*> contours() const;

		/// Contours whose creation mode has no bit outside `modes` (and is non-zero unless `modes`
		/// is 0), of one frame or of all, each with its index in its frame's list.
		std::vector<std::pair<Contour*, int>> filterContours(Flags<Contour::CreationMode> modes,
															 std::optional<int> frame = std::nullopt) const;
		/// Whether the frame holds a contour (of exactly this creation mode, when given).
		bool hasContours(int frame, std::optional<std::uint32_t> mode = std::nullopt) const;

		/// Removes one contour; false, changing nothing, when there is no such contour.
		bool remove(int frame, int index);
		/// Removes every contour and every list.
		void removeAll();
		/// Removes the contours of one frame and keeps its (empty) list.
		void removeAll(int frame);

		int size() const;
		int size(int frame) const;
		int frameCount() const { return int(m_frames.size()); }

		/// The points of every contour of `labelValue`, each with its contour's frame, on `tracked`.
		std::unique_ptr<FrameBasedPointCloud> createPointCloud(const TrackedSharedImageSet& tracked, int labelValue) const;

	private:
		bool validFrame(int frame) const { return frame >= 0 && frame < int(m_frames.size()); }

		std::vector<ContourList> m_frames;
	};
}
