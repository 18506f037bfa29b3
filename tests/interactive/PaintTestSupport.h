#pragma once
// Shared pieces of the GPU painting and overlay tests: the headless context with the plug-in's
// shaders registered, image and label sets of given geometry, and the CPU reference of a brush
// tube.

#include "plugin/Repository_QuorvaneSeg.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace Quorvane::Testing
{
	class PaintTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
			Resource::addRepository(&m_repository);
		}

		/// The plug-in's shaders, as registered for the test.
		Resource::Repository& shaderRepository() { return m_repository; }

	private:
		Repository_QuorvaneSeg m_repository;
	};

	/// A one-frame set of `size` with `spacing`, every voxel set by `value(x, y, z)`.
	template <typename T>
	std::unique_ptr<SharedImageSet> makeSet(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
											const std::function<T(int, int, int)>& value, Data::Modality modality)
	{
		auto image = TypedImage<T>::create(size);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					image->at(x, y, z) = value(x, y, z);
		image->setSpacing(spacing, true);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(modality);
		return set;
	}

	inline std::unique_ptr<SharedImageSet> makeLabels(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
													  const std::function<std::uint8_t(int, int, int)>& value =
														  [](int, int, int) { return std::uint8_t(0); })
	{
		return makeSet<std::uint8_t>(size, spacing, value, Data::LABEL);
	}

	/// Distance, after scaling each axis by `factor`, from voxel centre `p` (pixel coordinates) to
	/// the segment from `a` to `b` (pixel coordinates).
	inline double scaledDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
								 const Eigen::Vector3d& factor)
	{
		const Eigen::Vector3d ab = (b - a).cwiseProduct(factor);
		const Eigen::Vector3d ap = (p - a).cwiseProduct(factor);
		const double length2 = ab.squaredNorm();
		const double t = length2 > 0.0 ? std::clamp(ap.dot(ab) / length2, 0.0, 1.0) : 0.0;
		return (ap - t * ab).norm();
	}

	/// Whether voxel `voxel` lies in the voxel layer that a stroke limited to the plane with the
	/// world normal `normal` through its first voxel `first` may paint: on every line of voxels
	/// along the image axis where the normal changes the distance to the plane the most, the one
	/// voxel nearest the plane through the centre of `first`; so exactly the slice of `first` for
	/// a normal along an image axis. `axes` holds the world directions of the image axes (unit
	/// columns), `spacing` the voxel size. Empty where two voxels of a line are equally near.
	inline std::optional<bool> inStrokeLayer(const Eigen::Vector3i& voxel, const Eigen::Vector3i& first,
											 const Eigen::Vector3d& normal, const Eigen::Matrix3d& axes,
											 const Eigen::Vector3d& spacing)
	{
		const Eigen::Vector3d step = (axes.transpose() * normal.normalized()).cwiseProduct(spacing);
		int axis = 0;
		step.cwiseAbs().maxCoeff(&axis);
		const double along = (voxel - first).cast<double>().dot(step);
		const double nearest = std::abs(along) - 0.5 * std::abs(step[axis]);
		if (std::abs(nearest) < 1e-6)
			return std::nullopt;
		return nearest < 0.0;
	}

	inline const TypedImage<std::uint8_t>& labelsOf(const SharedImageSet& set, int frame = -1)
	{
		return static_cast<const TypedImage<std::uint8_t>&>(*set.mem(frame));
	}
}
