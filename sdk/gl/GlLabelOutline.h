#pragma once
// The outline of one label of a label map in slice views: on the voxel layer of the label map's
// focused frame that the view's plane passes through, the voxel edges between voxels of the label
// and voxels of any other value (or the outside of the frame), drawn in the annotation's colour
// over the label's pixels along them (one screen pixel wide), so an edge on the slice's border
// shows as well as any other. Other views draw nothing.

#include "sdk/gl/GlAnnotation.h"

#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class GlLabelOutline : public GlAnnotation
	{
	public:
		/// `labels` is not owned; its frames must be one-channel unsigned 8-bit images.
		explicit GlLabelOutline(SharedImageSet* labels = nullptr, int label = 1);

		SharedImageSet* labelMap() const { return m_labels; }
		void setLabelMap(SharedImageSet* labels) { m_labels = labels; }
		int label() const { return m_label; }
		void setLabel(int label) { m_label = label; }

		/// The outline on voxel layer `index` across frame axis `axis` (0 x, 1 y, 2 z) of the
		/// focused frame, as pairs of world points; empty outside the frame or for a frame that
		/// is not unsigned 8-bit in memory.
		std::vector<Eigen::Vector3f> outline(int axis, int index) const;

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlLabelOutline"; }

	private:
		/// A side of voxel (i, j) of the layer that lies on the outline, facing (du, dv).
		struct Edge
		{
			int i, j, du, dv;
		};
		/// The outline's voxel sides on a layer, in voxel order; empty as for `outline`.
		std::vector<Edge> edges(int axis, int index) const;

		SharedImageSet* m_labels;
		int m_label;
	};
}
