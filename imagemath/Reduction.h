/*
 * Finds each channel's maximum in stages: the operand is checked against its own grid, offered to
 * the GPU, and only then converted to a typed tree that a second, temporary wrapper reduces. The
 * typed stage checks the converted operand again and then splits: without positions it makes one
 * parallel pass per channel, with positions a single serial pass over all channels. An operand
 * that fails a check yields an empty vector.
 */
#pragma once
// Reduction of an expression to the maximum of every channel over all voxels, optionally with the
// voxel of each maximum: GPU first, else the typed CPU reduction in the element type of the
// expression's first run-time-typed image (or of its descriptor).

#include "imagemath/Array.h"
#include "imagemath/Evaluation.h"
#include "imagemath/ReductionWrapperTpl.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/image/PixelType.h"

#include <Eigen/Core>

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	template <typename Op, typename X>
	Eigen::VectorXd ReductionWrapperTpl<Op, X>::evalImplSharedImage(std::vector<Eigen::Vector4i>* positions) const
	{
		Eigen::VectorXd result;
		const ImageDescriptor descriptor = m_operand.imgDesc();
		if (!checkOperands(m_operand, {descriptor.width, descriptor.height, descriptor.slices, descriptor.channels}))
			return result;
		if (reduceGl(result, positions))
			return result;
		// A tree without run-time-typed leaves has no frame to take the type from, so its
		// descriptor decides; the empty test also keeps front() off an empty list.
		const std::vector<const GlExprInterface*> leaves = getVoidArrays(m_operand);
		const PixelType type = leaves.empty() ? descriptor.pixelType : leaves.front()->exprInterface().imgDesc().pixelType;
		Utils::typeSwitch(type,
		                  [&]<typename T>()
		                  {
			                  using Typed = std::remove_cv_t<decltype(m_operand.template convertToMemImgExpr<T>())>;
			                  const ReductionWrapperTpl<Op, Typed> typed(m_operand.template convertToMemImgExpr<T>(), m_op);
			                  result = typed.evalImplTypedImage(positions);
		                  });
		return result;
	}

	template <typename Op, typename X>
	Eigen::VectorXd ReductionWrapperTpl<Op, X>::evalImplTypedImage(std::vector<Eigen::Vector4i>* positions) const
	{
		const ImageDescriptor descriptor = m_operand.imgDesc();
		const int width = descriptor.width, height = descriptor.height, channels = descriptor.channels;
		if (!checkOperands(m_operand, {width, height, descriptor.slices, channels}))
			return {};
		const double lowest = std::numeric_limits<double>::lowest();
		Eigen::VectorXd result = Eigen::VectorXd::Constant(channels, lowest);
		const long long count = (long long)(descriptor.size());
		// The index runs through x first, then y, then z: at width 4 and height 3, index 17 is
		// voxel (1, 1, 1). The slice divisor is formed in long long so that width × height cannot
		// overflow int.
		const auto voxelAt = [&](long long v, int c)
		{ return Eigen::Vector4i(int(v % width), int((v / width) % height), int(v / (width * (long long)height)), c); };

		if (!positions)
		{
			for (int c = 0; c < channels; ++c)
			{
				double shared = result[c];
				ParallelExceptions exceptions;
#pragma omp parallel
				{
					// Each thread evaluates a tree object of its own. The copy is made inside run
					// because an exception must not leave the parallel region.
					std::optional<const X> treeCopy;
					exceptions.run([&] { treeCopy.emplace(m_operand); });
					double local = lowest;
#pragma omp for schedule(static)
					for (long long v = 0; v < count; ++v)
						exceptions.run([&] {
							// Channels are interleaved: with 3 channels, channel 2 of voxel 5 is
							// element 17. A NaN fails the comparison below and is skipped.
							const double value = double(treeCopy->eval(size_t(v) * size_t(channels) + size_t(c), voxelAt(v, c)));
							if (value > local)
								local = value;
						});
#pragma omp critical(imageMathReduction)
					// Threads merge one at a time; one that was given no voxels brings only the
					// start value and changes nothing.
					if (!(shared > local))
						shared = local;
				}
				exceptions.rethrow();
				result[c] = shared;
			}
			return result;
		}

		std::vector<Eigen::Vector4d> best(size_t(channels), Eigen::Vector4d::Constant(lowest));
		std::vector<Eigen::Vector4d> candidates(static_cast<size_t>(channels));
		// Serial, ascending order is what makes the reported voxel the first that holds the
		// maximum.
		for (long long v = 0; v < count; ++v)
		{
			for (int c = 0; c < channels; ++c)
			{
				const Eigen::Vector4i p = voxelAt(v, c);
				candidates[size_t(c)] = Eigen::Vector4d(p[0], p[1], p[2],
				                                        double(m_operand.eval(size_t(v) * size_t(channels) + size_t(c), p)));
			}
			vec4argmax(best, candidates);
		}
		positions->reserve(positions->size() + size_t(channels));
		for (int c = 0; c < channels; ++c)
		{
			const Eigen::Vector4d& b = best[size_t(c)];
			result[c] = b[3];
			// The last component stays 0; the channel follows from the order in which the entries
			// are appended.
			positions->emplace_back(int(b[0]), int(b[1]), int(b[2]), 0);
		}
		return result;
	}
} // namespace Quorvane::ImageMath::internal
