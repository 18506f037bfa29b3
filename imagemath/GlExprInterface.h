#pragma once
// The GL half of every image-math node: the side through which the GPU path walks a tree. Each
// node reaches its operands' GL halves (`children`) and, from any GL half, the same node's
// expression half (`exprInterface`).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ImageMath
{
	class ExprInterface;

	/// Texture magnification filter of an image leaf on the GPU path (OpenGL codes).
	enum class MagFilter : uint32_t
	{
		Nearest = 0x2600,
		Linear = 0x2601
	};

	/// Texture wrap mode of an image leaf on the GPU path (OpenGL codes).
	enum class Wrap : uint32_t
	{
		Repeat = 0x2901,
		ClampToBorder = 0x812D,
		ClampToEdge = 0x812F,
		MirroredRepeat = 0x8370
	};

	namespace internal
	{
		class GlExprInterface
		{
		public:
			virtual ~GlExprInterface() = default;

			/// The expression half of the same node.
			virtual const ExprInterface& exprInterface() const = 0;
			/// GL halves of the node's operands, left to right; empty for a leaf.
			virtual std::vector<GlExprInterface*> children() = 0;
			virtual std::vector<const GlExprInterface*> children() const = 0;

			/// Sets the filter of every image leaf below this node; true when any leaf changed.
			virtual bool setMagFilter(MagFilter filter);
			/// Sets the wrap mode of every image leaf below this node; true when any leaf changed.
			virtual bool setWrap(Wrap wrap);

		protected:
			GlExprInterface() = default;
			GlExprInterface(const GlExprInterface&) = default;
			GlExprInterface& operator=(const GlExprInterface&) = default;
		};

		/// GL half that carries a name in generated GPU code and a flag of the GPU path. Both start
		/// as "uninitialized" and false; copies keep them (image leaves reset them, see ArrayGl).
		class GlNamed : public GlExprInterface
		{
		public:
			const std::string& glName() const { return m_glName; }
			void setGlName(std::string name) { m_glName = std::move(name); }
			bool glFlag() const { return m_glFlag; }
			void setGlFlag(bool flag) { m_glFlag = flag; }

		private:
			std::string m_glName = "uninitialized";
			bool m_glFlag = false;
		};
	} // namespace internal
} // namespace Quorvane::ImageMath
