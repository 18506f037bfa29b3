#pragma once
// The parts shared by every image leaf: its expression-half base, its settings and its GL half.

#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/lib/image/PixelType.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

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

		/// GL half of every image leaf: the leaf's name in generated code, whether it owns that
		/// name's uniforms and the leaf's settings. A copy keeps the settings but starts unnamed
		/// again. On the GPU a leaf is a texture read at the fragment's own voxel (texelFetch, so
		/// filter and wrap mode never change a value), with the value mapping applied.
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

			/// The frame the leaf reads on the GPU; null for leaves that have none there (typed
			/// memory images, image sets, leaves without image).
			virtual SharedImage* gpuImage() const { return nullptr; }
			/// Whether the leaf's element type is known only at run time (`Array<SharedImage, void>`).
			virtual bool hasRunTimeType() const { return false; }
			/// Whether the frame has the element type the leaf declares (always, for run-time types);
			/// the CPU refuses a leaf over a frame of another type.
			virtual bool holdsDeclaredType() const { return true; }
			/// Whether reading goes through the frame's value mapping: not raw, and the mapping is
			/// not the identity.
			bool mapsValues() const;

			/// The frame's values as the shader reads them: exact for 8- and 16-bit integers and
			/// floats, through a mapping only when it scales by a power of two and shifts by a value
			/// float holds; differing for other element types (half floats have a half-float GPU
			/// copy) and for frames of another type than the declared one.
			ShaderValues shaderValues() const override;

			std::string evalString(bool tag) const override;
			/// Names the leaf "img" + counter.
			void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const override;
			/// The sampler and the value mapping (vec2: factor, offset) of the leaf.
			void getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
			                              const std::string& prefix) const override;
			/// Binds the frame's texture (uploading it when stale) and sets the mapping.
			bool setArguments(GL::Program& program, const std::vector<int>& indices,
			                  const std::string& prefix) const override;

			std::vector<GlExprInterface*> children() override { return {}; }
			std::vector<const GlExprInterface*> children() const override { return {}; }

			/// Evaluates `expression` into this leaf's frame on the GPU: one fragment program built
			/// from the tree, run over every slice of the frame's texture. Returns true exactly when
			/// the frame's GPU side now holds the result (and is marked changed); false, with the
			/// frame untouched, when the GPU does not apply: no current context, a leaf or the
			/// expression that must stay on the CPU, a GPU-optional expression over a frame without
			/// GPU copy, a leaf without frame, a frame of another element type than declared, a
			/// run-time-typed leaf over a frame of another element type than the target's (the CPU
			/// refuses that tree), an expression or store whose float values would differ from the
			/// CPU's (ShaderValues; on a float target also in the sign of a zero), an element type the
			/// GPU does not write exactly, or a program that does not build or run.
			bool assignGl(const GlExprInterface& expression) const;

		protected:
			explicit ArrayGl(const LeafSettings& settings) : m_settings(settings) {}
			ArrayGl(const ArrayGl& other) : GlNamed(), m_settings(other.m_settings) {}

		private:
			LeafSettings m_settings;
		};

		/// The leaves of a tree whose element type is known only at run time, left to right.
		std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& expression);
		/// Whether every leaf of a tree whose element type is known only at run time reads a frame
		/// of element type `type` as the CPU holds it: the CPU evaluates such leaves in one element
		/// type and refuses the tree when a frame has another.
		bool runTimeTypesMatch(const GlExprInterface& expression, PixelType type);
		/// The frames that the image leaves of a tree read on the GPU, left to right; null entries
		/// for leaves that have none.
		std::vector<SharedImage*> gpuImagesOf(const GlExprInterface& expression);
	} // namespace internal
} // namespace Quorvane::ImageMath
