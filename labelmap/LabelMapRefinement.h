#pragma once
// Edits one label value L of a label map in place: removes small components or keeps the largest,
// fills holes, smooths, dilates or erodes, and refines the border along image edges with a seeded
// watershed. Each operation works on a range of frames (by default the focused one), never changes
// pixels of locked labels and, with a mask set, only changes pixels inside the mask.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Quorvane
{
	class ExplicitMask;
	class SharedImageSet;
	template <typename T>
	class TypedImage;
}

namespace Quorvane::Seg
{
	class LabelMapRefinement
	{
	public:
		enum SmoothingMode : int
		{
			/// Box smoothing of the label's indicator, thresholded at half.
			GpuFilter = 0,
			/// Majority vote over a window.
			MajorityVote = 1
		};

		/// `image` (may be null) is needed by imageBasedRefinement only; frame i of it belongs to
		/// frame i of the label map.
		LabelMapRefinement(const SharedImageSet* image, SharedImageSet& labelMap);

		void setAffectedLabel(std::uint8_t label) { m_affectedLabel = label; }
		void lockLabel(std::uint8_t label, bool locked) { m_lockedLabels[label] = locked; }
		/// Keeps the mask only when it fits the label map's focused frame.
		void setMask(ExplicitMask* mask);
		/// −1: the focused frame. Otherwise frames first … last − 1; a range outside the label map
		/// is refused (false, the old range stays).
		bool setAffectedFrames(int first, int last);

		void removeSmallComponents(std::optional<int> keepLargest = std::nullopt,
								   std::optional<std::uint64_t> minimumSize = std::nullopt);
		void keepNLargestComponents(int count) { removeSmallComponents(count, std::nullopt); }
		/// Turns every pixel enclosed by L (not reachable from the box border without crossing L
		/// in the slice plane) into L.
		void fillHoles();
		void smooth(int size, SmoothingMode mode);
		void dilate(int size) { morphoOp(true, size); }
		void erode(int size) { morphoOp(false, size); }
		void morphoOp(bool dilate, int size);
		/// Re-decides a band of `size` pixels on each side of L's border with a watershed over the
		/// image, seeded by the eroded label (inside) and the eroded rest (outside).
		void imageBasedRefinement(int size);

	private:
		using Labels = TypedImage<std::uint8_t>;
		/// Runs `operation` on a scratch image (inside / outside values) of every affected frame
		/// that holds L, then writes back where `isInside` says so.
		void forEachFrame(std::uint8_t insideValue, const std::function<bool(Labels& scratch, int frame)>& operation,
						  const std::function<bool(std::uint8_t)>& isInside);
		std::vector<int> affectedFrames() const;
		/// The label frame to edit and its mask values (null without a mask); null when the frame
		/// is not an unsigned 8-bit label image or the mask does not fit it.
		Labels* frameToEdit(int frame, const std::uint8_t*& mask) const;

		const SharedImageSet* m_image;
		SharedImageSet& m_labelMap;
		ExplicitMask* m_mask = nullptr;
		std::uint8_t m_affectedLabel = 0;
		int m_firstFrame = -1;
		int m_lastFrame = -1;
		std::array<bool, 256> m_lockedLabels{};
	};
}
