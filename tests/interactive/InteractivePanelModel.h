#pragma once
// What the user of the interactive segmentation panel expects, kept apart from the panel: per
// frame the object label, which voxels each accepted object holds, which blob the current seeds
// are painted for; the drawing mode, whether labels were modified since the last run, the shown
// result and the one-level undo of the last stroke. The sequence test drives the panel and this
// model side by side and compares them after every step.

#include <algorithm>
#include <optional>
#include <vector>

#include <cstdint>

namespace Quorvane::Testing
{
	struct PanelFrameModel
	{
		int L = 1;
		/// The accepted object each voxel belongs to; 0 for none.
		std::vector<uint8_t> held;
		/// The blob (1 or 2) whose object seeds, and background seeds, are on the map; 0 for none.
		int object = 0, background = 0;
		/// The seeds came from a contour, a diameter or an initialisation, not only from the brush.
		bool layout = false;
		/// A plain accept labelled every voxel with the object or its background.
		bool full = false;

		bool seedsComplete() const { return !full && object != 0 && object == background; }
		/// An object holds a label from 252 on (other than the object label and its background):
		/// no object label is left above it, and the frame takes no seeds and no run.
		bool refused() const
		{
			return std::any_of(held.begin(), held.end(), [this](uint8_t h) { return h >= 252 && h != L && h != L + 1; });
		}
	};

	struct PanelModel
	{
		PanelModel(int frames, size_t voxels) : frames(size_t(frames))
		{
			for (PanelFrameModel& f : this->frames)
				f.held.assign(voxels, 0);
		}

		PanelFrameModel& current() { return frames[size_t(focus)]; }

		/// The object label that a panel opened on a frame holding these objects takes: the one
		/// above the highest of them, or 1 for a frame without objects or without a label left
		/// above them (252 is the last object label).
		static int firstObjectLabel(const std::vector<uint8_t>& held)
		{
			const int highest = held.empty() ? 0 : *std::max_element(held.begin(), held.end());
			return highest == 0 || highest >= 252 ? 1 : highest + 1;
		}

		/// A drawing phase starts; what the brush changed since the last run stays changed.
		void startDrawing(int drawing) { mode = drawing; }
		/// A stroke begins: the undo step is the state before it.
		void beginStroke(const std::vector<uint8_t>& map) { undo = UndoStep{focus, current(), map}; }
		/// A run, an accept, a clear or a seed layout: no stroke is left to take back.
		void dropUndo() { undo.reset(); }

		struct UndoStep
		{
			int frame;
			PanelFrameModel state;
			std::vector<uint8_t> map;
		};

		std::vector<PanelFrameModel> frames;
		int focus = 0;
		int mode = -1;
		/// The brush changed the labels since the last run.
		bool modified = false;
		/// The blob of the result shown in the focused frame; 0 when there is none.
		int result = 0;
		std::optional<UndoStep> undo;
	};
} // namespace Quorvane::Testing
