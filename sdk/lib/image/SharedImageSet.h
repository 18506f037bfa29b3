#pragma once
// An ordered set of image frames with shared metadata, components and a selection; the input
// and output of nearly every algorithm. Index −1 stands for the focused frame everywhere
// (get, getShared, mem, img, matrix).

#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"
#include "sdk/lib/data/Data.h"
#include "sdk/lib/data/Selection.h"
#include "sdk/lib/image/SharedImage.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class SharedImageSet : public Data
	{
	public:
		enum CloneOptions : int
		{
			FullCopy = 0,
			/// Name, modality, matrix, properties and components, but no frames.
			NoFrames = 1,
			NoComponents = 2,
			/// The copy shares the frames instead of copying their pixels.
			ShareFrames = 4
		};

		SharedImageSet();
		explicit SharedImageSet(std::shared_ptr<SharedImage> image);
		/// A set of one frame on a CPU image (a std::unique_ptr converts).
		explicit SharedImageSet(std::shared_ptr<MemImage> image);
		~SharedImageSet() override;

		/// Image, volume, or their sequences, from the frame count and the focused frame's slices,
		/// unless set with setKind.
		Kind kind() const override;
		/// Fixes the kind; UNKNOWN returns to deriving it.
		void setKind(Kind kind) { m_kind = kind; }

		int size() const { return int(m_frames.size()); }
		bool empty() const { return m_frames.empty(); }
		/// The index that `index` stands for (−1: the focused frame, the first when the focus is
		/// outside the set); −1 when there is no such frame.
		int resolve(int index) const;

		SharedImage* get(int index = -1) const;
		std::shared_ptr<SharedImage> getShared(int index = -1) const;
		MemImage* mem(int index = -1) const;
		Image* img(int index = -1) const;
		std::vector<std::shared_ptr<SharedImage>> frames() const { return m_frames; }

		/// Appends a frame (shared, not copied); null is ignored.
		void add(std::shared_ptr<SharedImage> image);
		/// Appends a frame and gives it this world-to-image matrix.
		void add(std::shared_ptr<SharedImage> image, const Eigen::Matrix4d& matrix);
		/// Appends a frame on a CPU image (a std::unique_ptr converts); null is ignored.
		void add(std::shared_ptr<MemImage> image);
		/// Replaces frame `index` (−1: the focused one) and emits `frameReplaced`; false when there
		/// is no such frame or null.
		bool replace(int index, std::shared_ptr<SharedImage> image);
		/// Removes and returns the last frame; null when the set is empty.
		std::shared_ptr<SharedImage> removeLast();
		/// Removes frame `index`; false when there is none.
		bool remove(int index);
		void clear();

		/// Free-form properties of the set (acquisition settings, class data of labelling, ...).
		Properties& properties() { return m_properties; }
		const Properties& properties() const { return m_properties; }

		Selection& selection() { return m_selection; }
		const Selection& selection() const { return m_selection; }
		int focusedIndex() const { return resolve(-1); }

		/// Emitted with the frame's index and the frame that stood there once `replace` put a new
		/// frame in its place: a listener that keeps a record of a frame finds it by the old frame
		/// (indices go stale when frames are removed) and reads the new one before anyone else
		/// writes into it.
		Signal<int, std::shared_ptr<SharedImage>> frameReplaced;

		/// The focused frame's matrix; identity without frames.
		Eigen::Matrix4d matrix() const override;
		/// Gives every frame this matrix.
		void setMatrix(const Eigen::Matrix4d& matrix) override;
		Eigen::Matrix4d matrix(int index) const;
		void setMatrix(int index, const Eigen::Matrix4d& matrix);

		/// A copy as the options say; null when the pixels cannot be copied.
		virtual std::unique_ptr<SharedImageSet> clone(int options = FullCopy) const;

		std::string describe() const override;

	protected:
		/// Fills `target` with a copy of this set as the options say.
		bool cloneInto(SharedImageSet& target, int options) const;

	private:
		std::vector<std::shared_ptr<SharedImage>> m_frames;
		Selection m_selection;
		Properties m_properties;
		Kind m_kind = UNKNOWN;
	};

	/// An image sequence whose frames were tracked: each frame has its own pose, so the set's
	/// kind is a sequence even with one frame.
	class TrackedSharedImageSet : public SharedImageSet
	{
	public:
		using SharedImageSet::SharedImageSet;

		Kind kind() const override;
		std::unique_ptr<SharedImageSet> clone(int options = FullCopy) const override;
	};
}
