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
		/// The object each voxel belongs to (0 for none): objects accepted before, objects other
		/// tools wrote, and the current object where a plain accept labelled it (`own`).
		std::vector<uint8_t> held;
		/// The voxel belongs to the current object by a plain accept: it follows the object label.
		std::vector<uint8_t> own;
		/// The frame as the panel last left it: what differs from it now came from another tool.
		std::vector<uint8_t> seen;
		/// An object was accepted or written by another tool since the panel opened: labels 1
		/// and 2 are objects from then on, never seeds left from before.
		bool objectsWritten = false;
		/// The blob (1 or 2) whose object seeds, and background seeds, are on the map; 0 for none.
		int object = 0, background = 0;
		/// The seeds came from a contour, a diameter or an initialisation, not only from the brush.
		bool layout = false;
		/// A plain accept labelled every voxel with the object or its background.
		bool full = false;

		bool seedsComplete() const { return !full && object != 0 && object == background; }

		/// Another tool's edits since the panel last saw the frame, as the panel takes them in at
		/// its next action: the written label is an object there (255 too: the panel's own marks
		/// are what it wrote), an erased voxel holds none.
		void takeInOutsideEdits(const std::vector<uint8_t>& now)
		{
			for (size_t k = 0; k < now.size(); ++k)
				if (now[k] != seen[k])
				{
					const uint8_t v = now[k];
					held[k] = v;
					own[k] = 0;
					seen[k] = v;
					objectsWritten = objectsWritten || v != 0;
				}
		}
		/// The frame as the panel leaves it when it closes: where its seeds or marks cover an
		/// object other than the current one, the object has its voxels back.
		std::vector<uint8_t> closed(std::vector<uint8_t> now) const
		{
			for (size_t k = 0; k < now.size(); ++k)
			{
				const uint8_t v = now[k];
				if (held[k] != 0 && !own[k] && v != held[k] && (v == L || v == L + 1 || v == 255))
					now[k] = held[k];
			}
			return now;
		}
		/// The highest label an object other than the current one holds.
		int highestObject() const
		{
			int highest = 0;
			for (size_t k = 0; k < held.size(); ++k)
				if (!own[k])
					highest = std::max(highest, int(held[k]));
			return highest;
		}
		/// The decision at a run, accept, stroke or seed layout, after the outside edits are taken
		/// in: a fresh panel's object label (the one above every object, never below the label in
		/// use), or a refusal when an object holds 252 or more (255 of another tool's included).
		/// Labels 1 and 2 alone, left from before the session, are read as seeds.
		bool pick()
		{
			int highest = highestObject();
			if (!objectsWritten && L == 1 && highest != 0 && highest <= 2)
			{
				for (size_t k = 0; k < held.size(); ++k)
					if (!own[k] && (held[k] == 1 || held[k] == 2))
						held[k] = 0;
				highest = 0;
			}
			if (highest >= 252)
				return false;
			if (highest + 1 > L)
			{
				L = highest + 1;
				for (size_t k = 0; k < held.size(); ++k)
					if (own[k])
						held[k] = uint8_t(L);
			}
			return true;
		}
		/// The map `now` as the panel leaves it once the object label moved from `from` to `L`:
		/// the current object's seeds, background and accepted voxels follow; other objects of
		/// those labels stay.
		std::vector<uint8_t> relabelled(std::vector<uint8_t> now, int from) const
		{
			if (from == L)
				return now;
			for (size_t k = 0; k < now.size(); ++k)
			{
				const uint8_t v = now[k];
				if ((v == from || v == from + 1) && !(held[k] == v && !own[k]))
					now[k] = uint8_t(v == from ? L : L + 1);
			}
			return now;
		}
		bool refused() const { return highestObject() >= 252; }
	};

	struct PanelModel
	{
		PanelModel(int frames, size_t voxels) : frames(size_t(frames))
		{
			for (PanelFrameModel& f : this->frames)
			{
				f.held.assign(voxels, 0);
				f.own.assign(voxels, 0);
				f.seen.assign(voxels, 0);
			}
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
		void beginStroke(const std::vector<uint8_t>& map) { undo = UndoStep{focus, current(), map, {}}; }
		/// A run, an accept, a clear or a seed layout: no stroke is left to take back.
		void dropUndo() { undo.reset(); }

		struct UndoStep
		{
			int frame;
			PanelFrameModel state;
			/// The map before the stroke and right after it.
			std::vector<uint8_t> map, after;
		};

		std::vector<PanelFrameModel> frames;
		int focus = 0;
		int mode = -1;
		/// The brush changed the labels since the last run.
		bool modified = false;
		/// The blob of the result shown in the focused frame; 0 when there is none, as after a run
		/// that produced none.
		int result = 0;
		std::optional<UndoStep> undo;
	};
} // namespace Quorvane::Testing
