#pragma once
// The inner node of image-math trees: two operand nodes combined by an ImgOps functor. The node
// holds complete copies of both operands, so a tree is one value whose type spells its shape.

#include "imagemath/EvalSupport.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/ExprSupport.h"
#include "imagemath/GlExprInterface.h"
#include "imagemath/ShaderValues.h"

#include "sdk/lib/image/PixelType.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Expression half shared by every binary node: the result element type fixed at construction
	/// and access to the operands without knowing their types.
	class BinaryOpBase : public ExprInterface
	{
	public:
		PixelType resultPixelType() const { return m_resultType; }

		/// Both operands' descriptors merged, with the node's result element type.
		ImageDescriptor imgDesc() const override;

		virtual GlExprInterface& lhs() = 0;
		virtual const GlExprInterface& lhs() const = 0;
		virtual GlExprInterface& rhs() = 0;
		virtual const GlExprInterface& rhs() const = 0;
		virtual const ImgOps::BinaryImgOpGl& op() const = 0;

	protected:
		explicit BinaryOpBase(PixelType resultType) : m_resultType(resultType) {}
		BinaryOpBase(const BinaryOpBase&) = default;

	private:
		PixelType m_resultType;
	};

	/// GL half of binary nodes: the functor's text over both operands' texts; it reaches the
	/// operands and the functor through the node's expression half.
	class BinaryOpGl : public GlExprInterface
	{
	public:
		std::string evalString(bool tag) const override;
		/// The functor's rule over the operands' values; integer results beyond 32 bits differ (the
		/// CPU saturates them), and their zeros have no sign on the CPU.
		ShaderValues shaderValues() const override;
	};

	template <typename Op, typename L, typename R>
	class BinaryOpTpl : public ExprBaseTpl<BinaryOpTpl<Op, L, R>>, public BinaryOpBase, public BinaryOpGl
	{
	public:
		/// Value type of the node; void when it follows an operand's run-time element type.
		using Value = BinaryValueT<Op, typename L::Value, typename R::Value>;
		static constexpr bool readsPosition = L::readsPosition || R::readsPosition;

		/// Copies both operands (left first) by their own copy rules and fixes the result type.
		BinaryOpTpl(const L& lhs, const R& rhs, const Op& op = Op())
		    : BinaryOpBase(resultTypeOf(lhs, rhs)), m_lhs(lhs), m_rhs(rhs), m_op(op)
		{
		}

		/// Rebuilt from the source's parts: image leaves restart their GL state and the result
		/// type is worked out again.
		BinaryOpTpl(const BinaryOpTpl& other) : BinaryOpTpl(other.m_lhs, other.m_rhs, other.m_op) {}

		int numImgs() const override { return std::max({0, m_lhs.numImgs(), m_rhs.numImgs()}); }
		int deviceStrategy() const override { return std::min(m_lhs.deviceStrategy(), m_rhs.deviceStrategy()); }
		/// Whether every image leaf of the tree refers to an image (see Array::hasAllImages).
		bool hasAllImages() const { return m_lhs.hasAllImages() && m_rhs.hasAllImages(); }
		/// Both operands are read at the node's own elements.
		bool fitsLayout(const EvalLayout& layout) const { return m_lhs.fitsLayout(layout) && m_rhs.fitsLayout(layout); }
		/// The functor applied to both operands' values at one element (both always evaluated).
		Value eval(size_t index, const Eigen::Vector4i& position) const
		{
			return m_op(m_lhs.eval(index, position), m_rhs.eval(index, position));
		}

		L& lhs() override { return m_lhs; }
		const L& lhs() const override { return m_lhs; }
		R& rhs() override { return m_rhs; }
		const R& rhs() const override { return m_rhs; }
		const Op& op() const override { return m_op; }

		const ExprInterface& exprInterface() const override { return *this; }
		std::vector<GlExprInterface*> children() override { return {&m_lhs, &m_rhs}; }
		std::vector<const GlExprInterface*> children() const override { return {&m_lhs, &m_rhs}; }

		/// The same tree over typed memory images of dispatch element type U (left, then right).
		template <typename U> auto convertToMemImgExpr() const noexcept
		{
			auto left = m_lhs.template convertToMemImgExpr<U>();
			auto right = m_rhs.template convertToMemImgExpr<U>();
			return BinaryOpTpl<Op, decltype(left), decltype(right)>(left, right, m_op);
		}

		/// The same tree over image `index` of every image set (left, then right).
		auto convertToSharedImgExpr(size_t index) const
		{
			auto left = m_lhs.convertToSharedImgExpr(index);
			auto right = m_rhs.convertToSharedImgExpr(index);
			return BinaryOpTpl<Op, decltype(left), decltype(right)>(left, right, m_op);
		}

	private:
		static PixelType resultTypeOf([[maybe_unused]] const L& lhs, [[maybe_unused]] const R& rhs)
		{
			if constexpr (!std::is_void_v<Value>)
				return Utils::pixelTypeId<Value>();
			else if constexpr (std::is_void_v<typename L::Value>)
				return lhs.imgDesc().pixelType;
			else
				return rhs.imgDesc().pixelType;
		}

		L m_lhs;
		R m_rhs;
		Op m_op;
	};
} // namespace Quorvane::ImageMath::internal

namespace Quorvane::ImageMath
{
	/// The larger of two expressions, per voxel and channel.
	template <typename A, typename B>
	internal::BinaryOpTpl<ImgOps::max, A, B> max(const ExprBaseTpl<A>& a, const ExprBaseTpl<B>& b)
	{
		return {a.derived(), b.derived(), ImgOps::max()};
	}
} // namespace Quorvane::ImageMath
