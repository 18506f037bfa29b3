#pragma once
// A constant leaf: one number that takes part in an expression like an image of one voxel and
// one channel. On the GPU path it becomes a uniform; its GL half keeps the uniform's name.

#include "imagemath/EvalSupport.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/ExprSupport.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/image/PixelType.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Quorvane::ImageMath
{
	namespace internal
	{
		/// GL half of a constant: a uniform of the generated program. It keeps the uniform's name,
		/// the prefix it was named with and whether this constant declares and sets the uniform
		/// (a constant met again in one naming pass takes the recorded name and owns nothing).
		/// Copies keep all three. Naming is part of the const GPU passes.
		class ScalarGl : public GlExprInterface
		{
		public:
			const std::string& uniformName() const { return m_uniformName; }
			const std::string& namePrefix() const { return m_namePrefix; }
			bool ownsUniform() const { return m_ownsUniform; }
			void setNaming(std::string uniformName, std::string namePrefix, bool ownsUniform) const
			{
				m_uniformName = std::move(uniformName);
				m_namePrefix = std::move(namePrefix);
				m_ownsUniform = ownsUniform;
			}

			/// The uniform's name (after a naming pass of its own when `tag`).
			std::string evalString(bool tag) const override;
			/// Names the constant prefix + "scalar" + its type's short name + the count of constants of
			/// its node type named so far, keyed by the address of its value.
			void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const override;
			/// "uniform <float|int> <name>;" when the constant owns its uniform (doubles are declared
			/// float: GLSL computes in float here); the prefix is not used.
			void getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
			                              const std::string& prefix) const override;
			void getVariableDefinitionList(std::string&, const std::vector<int>&, const std::string&) const override {}
			/// Sets the uniform when owned, under the stored name with its leading stored prefix
			/// replaced by `prefix` (or `prefix` put in front when none was stored); false otherwise.
			bool setArguments(GL::Program& program, const std::vector<int>& indices,
			                  const std::string& prefix) const override;

			/// The constant as the float uniform holds it (see ShaderValues::constant).
			ShaderValues shaderValues() const override;

			std::vector<GlExprInterface*> children() override { return {}; }
			std::vector<const GlExprInterface*> children() const override { return {}; }

		protected:
			ScalarGl() = default;
			ScalarGl(const ScalarGl&) = default;

			/// Address of the constant's value: the naming key.
			virtual const void* valueAddress() const = 0;
			/// The node type, whose counter numbers the name.
			virtual std::type_index nodeType() const = 0;
			/// The value type's short run-time name (f, i, d).
			virtual std::string typeName() const = 0;
			/// GLSL type of the uniform.
			virtual const char* typeWord() const = 0;
			virtual void setUniform(GL::Program& program, const std::string& name) const = 0;
			virtual double numericValue() const = 0;

		private:
			mutable std::string m_uniformName = "uninitialized";
			mutable std::string m_namePrefix;
			mutable bool m_ownsUniform = false;
		};

		/// Sets a uniform of the generated program; doubles go to the float uniform they declare.
		bool setProgramArgument(GL::Program& program, const std::string& name, double value);
		bool setProgramArgument(GL::Program& program, const std::string& name, float value);
		bool setProgramArgument(GL::Program& program, const std::string& name, int value);
	} // namespace internal

	template <typename T> class Scalar : public ExprBaseTpl<Scalar<T>>, public ExprInterface, public internal::ScalarGl
	{
		static_assert(Utils::pixelTypeId<T>() != PixelType::Unknown, "Scalar needs an element type");

	public:
		using Value = T;
		static constexpr bool readsPosition = false;

		explicit Scalar(T value) : m_value(value) {}

		T value() const { return m_value; }

		ImageDescriptor imgDesc() const override { return internal::scalarDescriptor(Utils::pixelTypeId<T>()); }
		int numImgs() const override { return 0; }
		int deviceStrategy() const override { return AnyDevice; }
		/// A constant never lacks an image.
		bool hasAllImages() const { return true; }
		/// A constant serves every element.
		bool fitsLayout(const internal::EvalLayout&) const { return true; }
		T eval(size_t, const Eigen::Vector4i&) const { return m_value; }

		const ExprInterface& exprInterface() const override { return *this; }

		/// Constants pass through both conversions unchanged (naming state included).
		template <typename U> Scalar convertToMemImgExpr() const noexcept { return *this; }
		Scalar convertToSharedImgExpr(size_t) const { return *this; }

	protected:
		const void* valueAddress() const override { return &m_value; }
		std::type_index nodeType() const override { return typeid(Scalar); }
		std::string typeName() const override
		{
			std::string name = typeid(T).name();
			std::erase_if(name, [](char ch) { return String::isSpace(ch); });
			return name;
		}
		const char* typeWord() const override { return std::is_integral_v<T> ? "int" : "float"; }
		void setUniform(GL::Program& program, const std::string& name) const override
		{
			internal::setProgramArgument(program, name, m_value);
		}
		double numericValue() const override { return double(m_value); }

	private:
		T m_value;
	};
} // namespace Quorvane::ImageMath
