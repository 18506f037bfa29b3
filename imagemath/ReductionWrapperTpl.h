#pragma once
// The terminal object of a reduction: `ExprBaseTpl::max` wraps a copy of an expression in it and
// has it reduced at once. It is no expression node (no descriptor, no operand of anything) and
// lives for one reduction only. The reductions are defined in "imagemath/Reduction.h" (included
// by "imagemath/ImageMath.h").

#include "imagemath/GlExprInterface.h"
#include "imagemath/ImgOps.h"
#include "imagemath/ReductionWrapperGl.h"

#include "sdk/lib/data/Selection.h"

#include <Eigen/Core>

#include <utility>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Type-free access to the reduced operand and the functor, and the frames the reduction is
	/// asked for.
	class ReductionWrapperBase
	{
	public:
		explicit ReductionWrapperBase(Selection selection) : m_selection(std::move(selection)) {}
		virtual ~ReductionWrapperBase() = default;
		ReductionWrapperBase(const ReductionWrapperBase&) = delete;
		ReductionWrapperBase& operator=(const ReductionWrapperBase&) = delete;

		const Selection& selection() const { return m_selection; }

		virtual const GlExprInterface& operand() const = 0;
		virtual GlExprInterface& operand() = 0;
		virtual const ImgOps::BinaryImgOpGl& op() const = 0;
		/// The reduction: one value per channel of the operand, positions appended when given.
		virtual Eigen::VectorXd eval(std::vector<Eigen::Vector4i>* positions) const = 0;

	private:
		Selection m_selection;
	};

	template <typename Op, typename X>
	class ReductionWrapperTpl : public ReductionWrapperBase, public ReductionWrapperGl
	{
	public:
		/// Holds a copy of the operand and the selection twice: in the base and in this object.
		ReductionWrapperTpl(const X& operand, const Op& op, Selection selection = Selection())
		    : ReductionWrapperBase(selection), m_operand(operand), m_op(op), m_selection(std::move(selection))
		{
		}

		const X& operand() const override { return m_operand; }
		X& operand() override { return m_operand; }
		const Op& op() const override { return m_op; }
		const Selection& ownSelection() const { return m_selection; }

		/// Forwards to evalImplSharedImage, which serves typed trees as well (they convert to
		/// themselves).
		Eigen::VectorXd eval(std::vector<Eigen::Vector4i>* positions) const override
		{
			return evalImplSharedImage(positions);
		}

		/// Reduction of an operand over run-time-typed images: offered to the GPU first, else
		/// converted to the typed tree of the images' element type and reduced on the CPU. Both
		/// reductions are defined by the evaluation.
		Eigen::VectorXd evalImplSharedImage(std::vector<Eigen::Vector4i>* positions) const;
		/// Reduction of an operand that is already a typed tree, on the CPU: in parallel per
		/// channel without `positions`, serially (first voxel of each maximum) with them. An
		/// operand that does not fit its own grid (see fitsLayout) gives an empty vector.
		Eigen::VectorXd evalImplTypedImage(std::vector<Eigen::Vector4i>* positions) const;

	private:
		X m_operand;
		Op m_op;
		Selection m_selection;
	};
} // namespace Quorvane::ImageMath::internal
