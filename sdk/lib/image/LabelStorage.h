#pragma once
// Label maps store their labels as they are: one channel of unsigned bytes, scale 1, shift 0.
// An image that is to become a label map holds its labels as true values (stored / scale −
// shift), the values the user sees; these turn the image's frames into that storage.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	namespace LabelStorage
	{
		/// The frames of `set` stored as labels, in order: null for a frame already stored so,
		/// else a new frame (same grid and matrix) whose bytes are the frame's true values. Empty,
		/// with the reason in `error`, when a frame has no pixel data, more than one channel, or a
		/// true value that is not a whole number from 0 to 255 (so that no label is silently
		/// lost), or when the memory cannot be had.
		std::optional<std::vector<std::shared_ptr<SharedImage>>> labelFramesOf(const SharedImageSet& set,
																			   std::string& error);

		/// Replaces the frames of `set` by `labelFramesOf` (those that are not null); false, with
		/// the reason and the set unchanged, when a frame cannot be stored as labels.
		bool storeAsLabels(SharedImageSet& set, std::string& error);
	}
}
