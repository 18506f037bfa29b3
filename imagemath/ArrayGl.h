#pragma once
// The parts shared by every image leaf: its expression-half base, its settings and its GL half.

#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane::ImageMath
{
	/// How a leaf reads its image. With `rawValues` the stored values are used as they are,
	/// otherwise each becomes stored / scale − shift with the image's value mapping. The texture
	/// settings serve the GPU path only.
	struct LeafSettings
	{
		bool rawValues = false;
		MagFilter magFilter = MagFilter::Nearest;
		Wrap wrap = Wrap::ClampToEdge;
		Eigen::Vector4f borderColor = Eigen::Vector4f::Zero();
	};

	namespace internal
	{
		/// Expression half of every image leaf.
		class ArrayBase : public ExprInterface
		{
		};

		/// GL half of every image leaf: the leaf's name in generated code, a flag of the GPU path and
		/// the leaf's settings. A copy keeps the settings but starts unnamed again.
		class ArrayGl : public GlNamed
		{
		public:
			const LeafSettings& settings() const { return m_settings; }
			bool rawValues() const { return m_settings.rawValues; }
			MagFilter magFilter() const { return m_settings.magFilter; }
			Wrap wrap() const { return m_settings.wrap; }
			const Eigen::Vector4f& borderColor() const { return m_settings.borderColor; }

			/// Stores the filter; true when it differed from the stored one.
			bool setMagFilter(MagFilter filter) override;
			/// Stores the wrap mode; true when it differed from the stored one.
			bool setWrap(Wrap wrap) override;

			std::vector<GlExprInterface*> children() override { return {}; }
			std::vector<const GlExprInterface*> children() const override { return {}; }

		protected:
			explicit ArrayGl(const LeafSettings& settings) : m_settings(settings) {}
			ArrayGl(const ArrayGl& other) : GlNamed(), m_settings(other.m_settings) {}

		private:
			LeafSettings m_settings;
		};
	} // namespace internal
} // namespace Quorvane::ImageMath
