#pragma once
// The GPU half of a reduction: the reduced expression rendered into a float texture by the
// expression program, its maxima (and their positions) taken from the read-back texels.

#include <Eigen/Core>

#include <vector>

namespace Quorvane::ImageMath::internal
{
	class GlExprInterface;

	class ReductionWrapperGlBase
	{
	public:
		virtual ~ReductionWrapperGlBase() = default;
	};

	class ReductionWrapperGl : public ReductionWrapperGlBase
	{
	public:
		/// The reduced expression's GL half.
		virtual const GlExprInterface& operand() const = 0;

		/// Reduces the operand to the maximum of every channel on the GPU: fills `result` (and
		/// appends one (x, y, z, 0) per channel to `positions` when given, the first voxel in
		/// x-fastest order that holds the maximum) and returns true; false, with nothing
		/// changed, when the GPU does not apply: no current context, a tree that must stay on
		/// the CPU, run-time-typed leaves over frames of different element types (the CPU refuses
		/// those), a GPU-optional tree over any frame without a GPU copy or without frames,
		/// more than four channels, or a program that does not build or run.
		bool reduceGl(Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* positions) const;
	};
} // namespace Quorvane::ImageMath::internal
