/*
 * Computes voxel coordinates in two ways: as a number per voxel and channel for the CPU loop, and
 * as GLSL text with uniforms for the GPU. The constructor derives the axis factors and affine rows
 * once, and both halves read them from the same leaf. On the GL side a name has to be assigned
 * first, because the expression text, the uniform declarations and the uniform setters build their
 * identifiers from it. A change to a formula in one half has to be repeated in the other.
 */
#include "imagemath/Coordinates.h"

#include "imagemath/ShaderValues.h"

#include "sdk/gl/Program.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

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
					// Scale and offset put the origin at the middle of the grid: 4 voxels of
					// spacing 2 get the offset -0.5 · 3 · 2 = -3, so voxel 0 maps to -3 and voxel
					// 3 to 3.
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
			// Members are read from here on, since the vector parameters have been moved from. An
			// axis of size zero gets the factor 0 instead of a division by zero.
			if (!m_descriptors.empty())
			{
				const Eigen::Vector3i dims = m_descriptors.front().dimensions();
				for (int axis = 0; axis < 3; ++axis)
					m_axisFactors[axis] = dims[axis] > 0 ? 1.0 / dims[axis] : 0.0;
			}
			// The lists may differ in length; a row needs both the descriptor and the matrix of
			// its image.
			const size_t rows = std::min(m_descriptors.size(), m_firstMatrices.size());
			m_affineRows.reserve(rows);
			// The product reads right to left: voxel index to image, image to world, then the
			// parameter vector. Folding them into one row leaves a single dot product per voxel.
			for (size_t i = 0; i < rows; ++i)
				m_affineRows.emplace_back(
				    (m_parameterVector.transpose() * m_firstMatrices[i] * voxelToImage(m_descriptors[i])).transpose());
		}

		double CoordinatesImpl::valueAt(const Eigen::Vector4i& position) const
		{
			const Eigen::Vector3d p = position.head<3>().cast<double>();
			// Tested before the channel, so channel 3 also gets the row's value, as with the
			// shader's vec4(dot(...)).
			if (m_useAffineRow)
				return m_affineRows.empty() ? 0.0 : m_affineRows.front().dot(p.homogeneous());
			const int c = position[3];
			if (c > 2)
				return 1.0;
			const ImageDescriptor descriptor = m_descriptors.empty() ? ImageDescriptor() : m_descriptors.front();
			// The mapping of voxelToImage for one axis: d = 4, spacing 2 and p = 0 give (0 - 2 +
			// 0.5) · 2 = -3. Dividing by 2.0 keeps the half of odd sizes.
			const double centred = (p[c] - descriptor.dimensions()[c] / 2.0 + 0.5) * descriptor.spacing[c];
			switch (m_type)
			{
				case CoordinateType::Image:
					return centred;
				case CoordinateType::Texture:
					// Samples voxel centres: with 4 voxels the factor is 0.25, so voxel 0 gives
					// 0.125 and voxel 3 gives 0.875.
					return std::fma(m_axisFactors[c], p[c], m_axisFactors[c] / 2.0);
				case CoordinateType::Pixel:
					return p[c];
				default:
				{
					if (m_firstMatrices.empty())
						return 0.0;
					// The matrix can mix axes, so one channel needs all three image components.
					const Eigen::Vector3d image =
					    ((p - descriptor.dimensions().cast<double>() / 2.0).array() + 0.5).matrix().cwiseProduct(
					        descriptor.spacing);
					return (m_firstMatrices.front() * image.homogeneous())[c];
				}
			}
		}

		namespace
		{
			/// The fragment's voxel index as vec3.
			constexpr const char* fragmentVoxel = "vec3(gl_FragCoord.xy - 0.5, float(u_slice))";
		} // namespace

		std::string CoordinatesGl::evalString(bool tag) const
		{
			// Has to come before glName() is read below, as the name is copied into the text.
			if (tag)
				tagAndAssignNamesHelper(*this, "");
			const std::string n = glName();
			const std::string p = fragmentVoxel;
			const std::string centred = "((" + p + " - " + n + "_dim * 0.5 + 0.5) * " + n + "_spacing)";
			if (coordinates().useAffineRow())
				return "vec4(dot(" + n + "_row, vec4(" + p + ", 1.0)))";
			switch (coordinates().coordinateType())
			{
				case CoordinateType::Image:
					return "vec4(" + centred + ", 1.0)";
				case CoordinateType::Texture:
					return "vec4(fma(" + n + "_axis, " + p + ", " + n + "_axis * 0.5), 1.0)";
				case CoordinateType::Pixel:
					return "vec4(" + p + ", 1.0)";
				default:
					return "vec4((" + n + "_matrix * vec4(" + centred + ", 1.0)).xyz, 1.0)";
			}
		}

		ShaderValues CoordinatesGl::shaderValues() const
		{
			// No texture has 2^16 voxels along an axis.
			constexpr double largestIndex = 65536.0;
			// The affine flag overrides the type, so even a Pixel leaf counts as differing when it
			// uses the row.
			if (coordinates().useAffineRow() || coordinates().coordinateType() != CoordinateType::Pixel)
				return ShaderValues::differing();
			return ShaderValues::integers(largestIndex);
		}

		void CoordinatesGl::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
		{
			assignOwnName(tags, counters, prefix, "coords");
		}

		void CoordinatesGl::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
		{
			if (!glFlag())
				return;
			const std::string& n = glName();
			// The same five uniforms are declared whatever the coordinate type, so this text needs
			// no switch mirroring evalString.
			out += "uniform vec3 " + n + "_dim;\nuniform vec3 " + n + "_spacing;\nuniform vec3 " + n +
			       "_axis;\nuniform mat4 " + n + "_matrix;\nuniform vec4 " + n + "_row;\n";
		}

		bool CoordinatesGl::setArguments(GL::Program& program, const std::vector<int>&, const std::string&) const
		{
			if (!glFlag())
				return false;
			const CoordinatesImpl& c = coordinates();
			const ImageDescriptor descriptor = c.descriptors().empty() ? ImageDescriptor() : c.descriptors().front();
			const std::string& n = glName();
			// Uniforms that the text does not use are dropped by the compiler: their setters fail.
			program.setArgument(n + "_dim", Eigen::Vector3d(descriptor.dimensions().cast<double>()));
			program.setArgument(n + "_spacing", descriptor.spacing);
			program.setArgument(n + "_axis", c.axisFactors());
			program.setArgument(n + "_matrix",
			                    c.firstMatrices().empty() ? Eigen::Matrix4d::Identity().eval() : c.firstMatrices().front());
			// Without a row, the zero vector makes the shader's dot product 0, as valueAt returns.
			// eval() turns Eigen's lazy Zero() into a plain vector, so both branches have one
			// type.
			program.setArgument(n + "_row", c.affineRows().empty() ? Eigen::Vector4d::Zero().eval() : c.affineRows().front());
			return true;
		}
	} // namespace internal

	Coordinates<SharedImage const> makeCoordinates(const SharedImage& image, CoordinateType type)
	{
		// The constructor still derives a row from the zero vector, but the false flag keeps
		// valueAt and evalString from using it.
		return {{image.descriptor()}, {image.matrixToWorld()}, {image.matrix()}, Eigen::Vector4d::Zero(), false, type};
	}
} // namespace Quorvane::ImageMath
