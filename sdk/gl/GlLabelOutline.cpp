#include "sdk/gl/GlLabelOutline.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <epoxy/gl.h>

#include <cmath>

namespace Quorvane
{
	GlLabelOutline::GlLabelOutline(SharedImageSet* labels, int label)
		: m_labels(labels)
		, m_label(label)
	{
	}

	std::vector<Eigen::Vector3f> GlLabelOutline::outline(int axis, int index) const
	{
		std::vector<Eigen::Vector3f> segments;
		const SharedImage* frame = m_labels ? m_labels->get(-1) : nullptr;
		const auto* labels = frame ? dynamic_cast<const TypedImage<uint8_t>*>(frame->mem()) : nullptr;
		if (!labels || labels->channels() != 1 || axis < 0 || axis > 2 || index < 0 ||
			index >= labels->dimensions()[axis])
			return segments;
		// In-plane axes u and v of the layer; positions are in voxel units, voxel centres at integers.
		const int u = axis == 0 ? 1 : 0;
		const int v = axis == 2 ? 1 : 2;
		const int nu = labels->dimensions()[u], nv = labels->dimensions()[v];
		auto inside = [&](int i, int j)
		{
			if (i < 0 || j < 0 || i >= nu || j >= nv)
				return false;
			Eigen::Vector3i p;
			p[axis] = index;
			p[u] = i;
			p[v] = j;
			return int(labels->at(p.x(), p.y(), p.z())) == m_label;
		};
		const Eigen::Matrix4d toWorld = frame->pixelToWorldMatrix();
		auto point = [&](double i, double j) -> Eigen::Vector3f
		{
			Eigen::Vector4d p(0.0, 0.0, 0.0, 1.0);
			p[axis] = index;
			p[u] = i;
			p[v] = j;
			return (toWorld * p).head<3>().cast<float>();
		};
		for (int j = -1; j < nv; ++j)
			for (int i = -1; i < nu; ++i)
			{
				const bool here = inside(i, j);
				if (j >= 0 && here != inside(i + 1, j))
				{
					segments.push_back(point(i + 0.5, j - 0.5));
					segments.push_back(point(i + 0.5, j + 0.5));
				}
				if (i >= 0 && here != inside(i, j + 1))
				{
					segments.push_back(point(i - 0.5, j + 0.5));
					segments.push_back(point(i + 0.5, j + 0.5));
				}
			}
		return segments;
	}

	void GlLabelOutline::draw(const GlView& view)
	{
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		const SharedImage* frame = m_labels ? m_labels->get(-1) : nullptr;
		if (!sliceView || !frame)
			return;
		// The frame axis closest to the plane's normal, and the layer through the plane's centre.
		const Slice& slice = sliceView->slice().slice();
		const Eigen::Matrix4d toPixel = frame->worldToPixelMatrix();
		const Eigen::Vector3d normal = toPixel.topLeftCorner<3, 3>() * slice.normal();
		int axis = 0;
		normal.cwiseAbs().maxCoeff(&axis);
		const Eigen::Vector3d centre = (toPixel * slice.center().homogeneous()).head<3>();
		drawPrimitive(view, outline(axis, int(std::lround(centre[axis]))), GL_LINES);
	}
}
