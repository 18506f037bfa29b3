#include "imagemath/Coordinates.h"

#include <algorithm>

namespace Quorvane::ImageMath
{
	namespace internal
	{
		namespace
		{
			/// Voxel index to centred image millimetres: (p − (d − 1) / 2) · spacing.
			Eigen::Matrix4d voxelToImage(const ImageDescriptor& descriptor)
			{
				Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
				const Eigen::Vector3d dims = descriptor.dimensions().cast<double>();
				for (int axis = 0; axis < 3; ++axis)
				{
					m(axis, axis) = descriptor.spacing[axis];
					m(axis, 3) = -0.5 * (dims[axis] - 1.0) * descriptor.spacing[axis];
				}
				return m;
			}
		} // namespace

		CoordinatesImpl::CoordinatesImpl(std::vector<ImageDescriptor> descriptors,
		                                 std::vector<Eigen::Matrix4d> firstMatrices,
		                                 std::vector<Eigen::Matrix4d> secondMatrices,
		                                 const Eigen::Vector4d& parameterVector, bool useAffineRow, CoordinateType type)
		    : m_descriptors(std::move(descriptors)), m_type(type), m_firstMatrices(std::move(firstMatrices)),
		      m_secondMatrices(std::move(secondMatrices)), m_parameterVector(parameterVector),
		      m_useAffineRow(useAffineRow)
		{
			if (!m_descriptors.empty())
			{
				const Eigen::Vector3i dims = m_descriptors.front().dimensions();
				for (int axis = 0; axis < 3; ++axis)
					m_axisFactors[axis] = dims[axis] > 0 ? 1.0 / dims[axis] : 0.0;
			}
			const size_t rows = std::min(m_descriptors.size(), m_firstMatrices.size());
			m_affineRows.reserve(rows);
			for (size_t i = 0; i < rows; ++i)
				m_affineRows.emplace_back(
				    (m_parameterVector.transpose() * m_firstMatrices[i] * voxelToImage(m_descriptors[i])).transpose());
		}
	} // namespace internal

	Coordinates<SharedImage const> makeCoordinates(const SharedImage& image, CoordinateType type)
	{
		return {{image.descriptor()}, {image.matrixToWorld()}, {image.matrix()}, Eigen::Vector4d::Zero(), false, type};
	}
} // namespace Quorvane::ImageMath
