#pragma once
// Coordinates leaves: per channel, one coordinate of the voxel being evaluated (or, with the
// affine-row flag, one affine function of its position) instead of an image value. A leaf holds
// copies of the descriptors and matrices it needs and no reference to any image.
// Coordinates<SharedImage const> is made by makeCoordinates; the typed conversion turns it into
// Coordinates<TypedImage<U> const>, which the CPU evaluation reads.

#include "imagemath/EvalSupport.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/lib/image/ImageDescriptor.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ImageMath
{
	/// What a coordinates leaf yields per channel (x, y, z):
	enum class CoordinateType : int32_t
	{
		/// World millimetres: the first matrix applied to the image coordinates.
		World = 0,
		/// Image millimetres, centred on the frame: (p − (d − 1) / 2) · spacing.
		Image = 1,
		/// Normalised texture coordinates: (p + 0.5) · axis factor, the factor being 1 / d.
		Texture = 2,
		/// The voxel index p itself.
		Pixel = 3
	};

	namespace internal
	{
		/// The data of a coordinates leaf. Axis factors and affine rows are derived from the rest:
		/// the affine row of image i is the world-space function (a, b, c, d) of the parameter
		/// vector, a·x + b·y + c·z + d, rewritten over voxel indices with the first matrix of image i.
		class CoordinatesImpl
		{
		public:
			CoordinatesImpl(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> firstMatrices,
			                std::vector<Eigen::Matrix4d> secondMatrices, const Eigen::Vector4d& parameterVector,
			                bool useAffineRow, CoordinateType type);

			/// One descriptor per image; the first is the leaf's descriptor.
			const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }
			CoordinateType coordinateType() const { return m_type; }
			/// Image-to-world matrices, one per image.
			const std::vector<Eigen::Matrix4d>& firstMatrices() const { return m_firstMatrices; }
			/// World-to-image matrices, one per image.
			const std::vector<Eigen::Matrix4d>& secondMatrices() const { return m_secondMatrices; }
			const Eigen::Vector3d& axisFactors() const { return m_axisFactors; }
			const std::vector<Eigen::Vector4d>& affineRows() const { return m_affineRows; }
			const Eigen::Vector4d& parameterVector() const { return m_parameterVector; }
			bool useAffineRow() const { return m_useAffineRow; }

			/// Value of channel c at voxel (x, y, z) of position p: with the affine row, the row of the
			/// first image applied to (p, 1) whatever c; else 1 for c > 2, and component c of the
			/// coordinate type's point otherwise.
			double valueAt(const Eigen::Vector4i& position) const;

		private:
			std::vector<ImageDescriptor> m_descriptors;
			CoordinateType m_type;
			std::vector<Eigen::Matrix4d> m_firstMatrices;
			std::vector<Eigen::Matrix4d> m_secondMatrices;
			Eigen::Vector3d m_axisFactors = Eigen::Vector3d::Zero();
			std::vector<Eigen::Vector4d> m_affineRows;
			Eigen::Vector4d m_parameterVector;
			bool m_useAffineRow;
		};

		/// GL half of coordinates leaves: uniforms with the leaf's geometry, named "coords" +
		/// counter, and the same value as valueAt computed from the fragment's voxel.
		class CoordinatesGl : public GlNamed
		{
		public:
			std::string evalString(bool tag) const override;
			void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const override;
			void getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
			                              const std::string& prefix) const override;
			bool setArguments(GL::Program& program, const std::vector<int>& indices,
			                  const std::string& prefix) const override;
			/// Voxel indices are whole numbers on both sides; physical and affine positions differ.
			ShaderValues shaderValues() const override;

		protected:
			virtual const CoordinatesImpl& coordinates() const = 0;
		};
	} // namespace internal

	template <typename Img>
	class Coordinates : public ExprBaseTpl<Coordinates<Img>>,
	                    public internal::CoordinatesImpl,
	                    public ExprInterface,
	                    public internal::CoordinatesGl
	{
	public:
		using Value = double;
		static constexpr bool readsPosition = true;

		/// Starts with the GL name "uninitialized".
		Coordinates(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> firstMatrices,
		            std::vector<Eigen::Matrix4d> secondMatrices, const Eigen::Vector4d& parameterVector,
		            bool useAffineRow, CoordinateType type)
		    : CoordinatesImpl(std::move(descriptors), std::move(firstMatrices), std::move(secondMatrices),
		                      parameterVector, useAffineRow, type)
		{
		}
		/// Deep copy that keeps the GL name and flag.
		Coordinates(const Coordinates&) = default;

		/// The first descriptor; an empty descriptor when the leaf has none.
		ImageDescriptor imgDesc() const override
		{
			return descriptors().empty() ? ImageDescriptor() : descriptors().front();
		}
		int numImgs() const override { return int(descriptors().size()); }
		int deviceStrategy() const override { return AnyDevice; }
		bool hasAllImages() const { return true; }
		/// Values are computed from the position: every grid fits.
		bool fitsLayout(const internal::EvalLayout&) const { return true; }
		double eval(size_t, const Eigen::Vector4i& position) const { return valueAt(position); }

		const ExprInterface& exprInterface() const override { return *this; }
		std::vector<GlExprInterface*> children() override { return {}; }
		std::vector<const GlExprInterface*> children() const override { return {}; }

		/// The typed leaf for dispatch element type U, rebuilt from the same parts.
		template <typename U> Coordinates<TypedImage<U> const> convertToMemImgExpr() const noexcept
		{
			return {descriptors(),     firstMatrices(), secondMatrices(),
			        parameterVector(), useAffineRow(),  coordinateType()};
		}
		Coordinates convertToSharedImgExpr(size_t) const { return *this; }

	protected:
		const internal::CoordinatesImpl& coordinates() const override { return *this; }
	};

	namespace internal
	{
		template <typename Img> inline constexpr bool isCoordinatesLeaf<Coordinates<Img>> = true;
	} // namespace internal

	/// Coordinates leaf over one frame: its descriptor, its image-to-world and world-to-image
	/// matrices, a zero parameter vector and no affine row.
	Coordinates<SharedImage const> makeCoordinates(const SharedImage& image, CoordinateType type);
} // namespace Quorvane::ImageMath
