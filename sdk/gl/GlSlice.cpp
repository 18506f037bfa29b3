/*
 * Lays a plane through an image frame and steps it between voxel layers. The slice index is not
 * stored: currentSlice derives it from the plane's centre, and setCurrentSlice moves that centre.
 * setImageData must therefore set the axis and the plane before it selects a slice.
 */
#include "sdk/gl/GlSlice.h"

#include "sdk/lib/image/SharedImageSet.h"

#include <cmath>

namespace Quorvane
{
	SharedImage* GlSlice::frame() const
	{
		return m_data ? m_data->get(-1) : nullptr;
	}

	void GlSlice::setImageData(SharedImageSet* data, int axis)
	{
		m_data = data;
		m_axis = std::clamp(axis, 0, 2);
		SharedImage* image = frame();
		// Without a frame the new data and axis are kept, but the plane stays as it was.
		if (!image)
			return;
		const ImageDescriptor desc = image->descriptor();
		const Eigen::Matrix3d toWorld = image->matrixToWorld().topLeftCorner<3, 3>();
		// In-plane axes: the other two frame axes in increasing order, x before y before z.
		const int u = m_axis == 0 ? 1 : 0;
		// Axis 0 gives the pair (1, 2), axis 1 gives (0, 2) and axis 2 gives (0, 1).
		const int v = m_axis == 2 ? 1 : 2;
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 1>(0, 0) = toWorld.col(u);
		m.block<3, 1>(0, 1) = toWorld.col(v);
		m.block<3, 1>(0, 3) = image->pixelToWorld((desc.dimensions().cast<double>() - Eigen::Vector3d::Ones()) / 2.0);
		const Eigen::Vector3d extent = desc.dimensions().cast<double>().cwiseProduct(desc.spacing);
		m_slice = Slice(m, extent[u], extent[v]);
		// Ten layers have their centre at 4.5, between two layers; this moves the plane onto layer
		// 5.
		setCurrentSlice(numberOfSlices() / 2);
	}

	int GlSlice::numberOfSlices() const
	{
		SharedImage* image = frame();
		return image ? image->descriptor().dimensions()[m_axis] : 0;
	}

	int GlSlice::currentSlice() const
	{
		SharedImage* image = frame();
		if (!image)
			return -1;
		const double p = image->worldToPixel(m_slice.center())[m_axis];
		// A plane beyond the frame reports the nearest end layer.
		return std::clamp(int(std::lround(p)), 0, numberOfSlices() - 1);
	}

	bool GlSlice::setCurrentSlice(int index)
	{
		SharedImage* image = frame();
		if (!image || index < 0 || index >= numberOfSlices())
			return false;
		Eigen::Vector3d pixel = image->worldToPixel(m_slice.center());
		pixel[m_axis] = index;
		const Eigen::Vector3d target = image->pixelToWorld(pixel);
		// Along the normal only, so the in-plane position of the plane is kept.
		m_slice.setCenter(m_slice.center() + m_slice.normal() * m_slice.distance(target));
		return true;
	}
}
