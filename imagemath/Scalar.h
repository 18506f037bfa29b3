#pragma once
// A constant leaf: one number that takes part in an expression like an image of one voxel and
// one channel. On the GPU path it becomes a uniform; its GL half keeps the uniform's name.

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/ExprSupport.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/lib/PixelType.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ImageMath
{
	namespace internal
	{
		/// GL half of a constant: the uniform name, the prefix of the program part it was named in
		/// and whether this constant declares the uniform (equal constants share one). Copies keep
		/// all three.
		class ScalarGl : public GlExprInterface
		{
		public:
			const std::string& uniformName() const { return m_uniformName; }
			const std::string& namePrefix() const { return m_namePrefix; }
			bool ownsUniform() const { return m_ownsUniform; }
			void setNaming(std::string uniformName, std::string namePrefix, bool ownsUniform)
			{
				m_uniformName = std::move(uniformName);
				m_namePrefix = std::move(namePrefix);
				m_ownsUniform = ownsUniform;
			}

			std::vector<GlExprInterface*> children() override { return {}; }
			std::vector<const GlExprInterface*> children() const override { return {}; }

		private:
			std::string m_uniformName = "uninitialized";
			std::string m_namePrefix;
			bool m_ownsUniform = false;
		};
	} // namespace internal

	template <typename T> class Scalar : public ExprBaseTpl<Scalar<T>>, public ExprInterface, public internal::ScalarGl
	{
		static_assert(Utils::pixelTypeId<T>() != PixelType::Unknown, "Scalar needs an element type");

	public:
		using Value = T;

		explicit Scalar(T value) : m_value(value) {}

		T value() const { return m_value; }

		ImageDescriptor imgDesc() const override { return internal::scalarDescriptor(Utils::pixelTypeId<T>()); }
		int numImgs() const override { return 0; }
		int deviceStrategy() const override { return AnyDevice; }
		/// A constant never lacks an image.
		bool hasAllImages() const { return true; }

		const ExprInterface& exprInterface() const override { return *this; }

		/// Constants pass through both conversions unchanged (naming state included).
		template <typename U> Scalar convertToMemImgExpr() const noexcept { return *this; }
		Scalar convertToSharedImgExpr(size_t) const { return *this; }

	private:
		T m_value;
	};
} // namespace Quorvane::ImageMath
