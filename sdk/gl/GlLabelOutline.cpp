#include "sdk/gl/GlLabelOutline.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <epoxy/gl.h>

#include <cmath>

namespace Quorvane
{
	namespace
	{
		// Pixel (i, j) of slice `index` across `axis`, its in-plane axes being u and v, in world
		// coordinates.
		Eigen::Vector3f slicePointToWorld(const Eigen::Matrix4d& toWorld, int axis, int index, int u, int v, double i,
										  double j)
		{
			Eigen::Vector4d p(0.0, 0.0, 0.0, 1.0);
			p[axis] = index;
			p[u] = i;
			p[v] = j;
			return (toWorld * p).head<3>().cast<float>();
		}
	}

	GlLabelOutline::GlLabelOutline(SharedImageSet* labels, int label)
		: m_labels(labels)
		, m_label(label)
	{
	}

	std::vector<GlLabelOutline::Edge> GlLabelOutline::edges(int axis, int index) const
	{
		std::vector<Edge> found;
		const SharedImage* frame = m_labels ? m_labels->get(-1) : nullptr;
		const auto* labels = frame ? dynamic_cast<const TypedImage<uint8_t>*>(frame->mem()) : nullptr;
		if (!labels || labels->channels() != 1 || axis < 0 || axis > 2 || index < 0 ||
			index >= labels->dimensions()[axis])
			return found;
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
		for (int j = 0; j < nv; ++j)
			for (int i = 0; i < nu; ++i)
				if (inside(i, j))
				{
					if (!inside(i - 1, j))
						found.push_back({i, j, -1, 0});
					if (!inside(i + 1, j))
						found.push_back({i, j, 1, 0});
					if (!inside(i, j - 1))
						found.push_back({i, j, 0, -1});
					if (!inside(i, j + 1))
						found.push_back({i, j, 0, 1});
				}
		return found;
	}

	std::vector<Eigen::Vector3f> GlLabelOutline::outline(int axis, int index) const
	{
		std::vector<Eigen::Vector3f> segments;
		const std::vector<Edge> found = edges(axis, index);
		if (found.empty())
			return segments;
		const Eigen::Matrix4d toWorld = m_labels->get(-1)->pixelToWorldMatrix();
		const int u = axis == 0 ? 1 : 0;
		const int v = axis == 2 ? 1 : 2;
		auto point = [&](double i, double j) { return slicePointToWorld(toWorld, axis, index, u, v, i, j); };
		for (const Edge& e : found)
		{
			// The voxel side facing (du, dv): its two corners.
			const double i = e.i + 0.5 * e.du, j = e.j + 0.5 * e.dv;
			segments.push_back(point(i - 0.5 * e.dv, j - 0.5 * e.du));
			segments.push_back(point(i + 0.5 * e.dv, j + 0.5 * e.du));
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
		const int index = int(std::lround(centre[axis]));
		const std::vector<Edge> found = edges(axis, index);
		if (found.empty())
			return;

		// Each edge is drawn as a band one screen pixel wide on the label's side of the voxel edge,
		// filled as two triangles: a line on the edge itself would light the pixels on one fixed
		// side of it, which along the slice's own border lie outside the picture.
		const Eigen::Matrix4d& projection = view.state().projectionMatrix();
		const Eigen::Vector3d pixelX = slice.xAxis() * (2.0 / (std::abs(projection(0, 0)) * view.width()));
		const Eigen::Vector3d pixelY = slice.yAxis() * (2.0 / (std::abs(projection(1, 1)) * view.height()));
		const Eigen::Vector3d voxelsX = (toPixel.topLeftCorner<3, 3>() * pixelX).cwiseAbs();
		const Eigen::Vector3d voxelsY = (toPixel.topLeftCorner<3, 3>() * pixelY).cwiseAbs();
		const int u = axis == 0 ? 1 : 0;
		const int v = axis == 2 ? 1 : 2;
		const double bandU = std::min(1.0, std::max(voxelsX[u], voxelsY[u]));
		const double bandV = std::min(1.0, std::max(voxelsX[v], voxelsY[v]));
		const Eigen::Matrix4d toWorld = frame->pixelToWorldMatrix();
		auto point = [&](double i, double j) { return slicePointToWorld(toWorld, axis, index, u, v, i, j); };
		std::vector<Eigen::Vector3f> triangles;
		triangles.reserve(found.size() * 6);
		for (const Edge& e : found)
		{
			double i0 = e.i - 0.5, i1 = e.i + 0.5, j0 = e.j - 0.5, j1 = e.j + 0.5;
			if (e.du < 0)
				i1 = i0 + bandU;
			else if (e.du > 0)
				i0 = i1 - bandU;
			else if (e.dv < 0)
				j1 = j0 + bandV;
			else
				j0 = j1 - bandV;
			const Eigen::Vector3f a = point(i0, j0), b = point(i1, j0), c = point(i1, j1), d = point(i0, j1);
			triangles.insert(triangles.end(), {a, b, c, a, c, d});
		}
		drawPrimitive(view, triangles, GL_TRIANGLES);
	}
}
