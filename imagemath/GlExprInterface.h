#pragma once
// The GL half of every image-math node: the side through which the GPU path walks a tree. Each
// node reaches its operands' GL halves (`children`) and, from any GL half, the same node's
// expression half (`exprInterface`).
//
// The GPU path turns a tree into one fragment program in passes over the GL halves: naming
// (`tagAndAssignNames`: every uniform, sampler and local variable gets a name unique in the
// program), declarations (`getUniformDefinitionList`, `getVariableDefinitionList`), the value
// text (`evalString`, a GLSL expression) and the uniform values (`setArguments`). Every value
// text yields a vec4 (the channels of the value, unused ones arbitrary) or, for constants, a
// float or int that GLSL widens where a vec4 meets it.

#include "imagemath/ShaderValues.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvane::GL
{
	class Program;
}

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
		/// Key of the naming pass: the object a name belongs to, and optionally a type that tells
		/// apart different names kept at one address.
		struct TaggingIndex
		{
			const void* address = nullptr;
			std::optional<std::type_index> type;

			bool operator==(const TaggingIndex& other) const = default;
		};

		struct TaggingIndexHash
		{
			size_t operator()(const TaggingIndex& index) const
			{
				const size_t a = std::hash<const void*>()(index.address);
				return index.type ? a ^ (index.type->hash_code() * 31u) : a;
			}
		};

		/// Names already given in one naming pass, by owner.
		using TaggingMap = std::unordered_map<TaggingIndex, const std::string*, TaggingIndexHash>;
		/// Per node type, how many names of that type the pass has given.
		using CounterMap = std::unordered_map<std::type_index, int>;

		class GlExprInterface
		{
		public:
			virtual ~GlExprInterface() = default;

			/// The GLSL value text of the node. With `tag`, names the subtree first (a naming pass
			/// of its own, with an empty prefix).
			virtual std::string evalString(bool tag) const = 0;
			/// Names the node's uniforms and variables. The default names the operands.
			virtual void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const;
			/// Appends the node's uniform declarations to `out`. The default asks the operands.
			virtual void getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
			                                      const std::string& prefix) const;
			/// Appends the statements that compute the node's local variables to `out`, operands
			/// first. The default asks the operands.
			virtual void getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
			                                       const std::string& prefix) const;
			/// Sets the node's uniforms on `program` (enabled); true when anything was set. The
			/// default asks every operand.
			virtual bool setArguments(GL::Program& program, const std::vector<int>& indices,
			                          const std::string& prefix) const;

			/// Whether the shader yields the CPU's values of the node, and which. The default:
			/// differing, so that a node kind that does not tell stays on the CPU.
			virtual ShaderValues shaderValues() const;

			/// GL halves of the node's operands, left to right; empty for a leaf.
			virtual std::vector<GlExprInterface*> children() = 0;
			virtual std::vector<const GlExprInterface*> children() const = 0;

			/// Sets the filter of every image leaf below this node; true when any leaf changed.
			virtual bool setMagFilter(MagFilter filter);
			/// Sets the wrap mode of every image leaf below this node; true when any leaf changed.
			virtual bool setWrap(Wrap wrap);

			/// The expression half of the same node.
			virtual const ExprInterface& exprInterface() const = 0;

		protected:
			GlExprInterface() = default;
			GlExprInterface(const GlExprInterface&) = default;
			GlExprInterface& operator=(const GlExprInterface&) = default;
		};

		/// Runs one complete naming pass over the subtree of `node` with fresh maps.
		void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix);

		/// GL half that carries a name in generated GPU code and whether it owns the uniforms and
		/// variables of that name (a node met twice in one pass declares them once). Both start as
		/// "uninitialized" and false; copies keep them (image leaves reset them, see ArrayGl).
		class GlNamed : public GlExprInterface
		{
		public:
			const std::string& glName() const { return m_glName; }
			void setGlName(std::string name) const { m_glName = std::move(name); }
			bool glFlag() const { return m_glFlag; }
			void setGlFlag(bool flag) const { m_glFlag = flag; }

		protected:
			/// Names this node `prefix + stem + counter of named nodes`, keyed by its address, unless
			/// the pass named it already; then it takes that name and owns nothing. Returns whether
			/// it owns the name. Names of the operands are the caller's business.
			bool assignOwnName(TaggingMap& tags, CounterMap& counters, const std::string& prefix,
			                   const std::string& stem) const;

		private:
			// Naming is part of the const GPU passes.
			mutable std::string m_glName = "uninitialized";
			mutable bool m_glFlag = false;
		};
	} // namespace internal
} // namespace Quorvane::ImageMath
