#pragma once
// Assignment of an expression to an image leaf: to a frame (GPU first, else the typed CPU loop
// in the element type of the frame's CPU image), to every selected frame of an image set (frames
// that the GPU cannot take become tasks of a thread pool owned by the call), and the typed CPU
// loop itself. An assignment whose operands do not fit the target (a leaf without image, an
// operand of other dimensions or channels, a channel index beyond its operand) or whose frame
// has no usable CPU image writes nothing and logs an error under "ImageMath".

#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/EvalSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ThreadPool.h"
#include "sdk/lib/image/PixelType.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvane::ImageMath
{
	namespace internal
	{
		inline constexpr const char* logCategory = "ImageMath";

		/// Whether `expression` can be evaluated over the grid of `layout`; logs why not.
		template <typename E> bool checkOperands(const E& expression, const EvalLayout& layout)
		{
			if (!expression.hasAllImages())
			{
				QV_LOG(Log::Error, logCategory, "An image of the expression is missing or of another element type");
				return false;
			}
			if (!expression.fitsLayout(layout))
			{
				QV_LOG(Log::Error, logCategory,
				       "An operand of the expression does not match the " + std::to_string(layout.width) + " x " +
				           std::to_string(layout.height) + " x " + std::to_string(layout.slices) + " grid of " +
				           std::to_string(layout.channels) + " channel(s) it is evaluated over");
				return false;
			}
			return true;
		}

		/// The typed loop: every element of the target from the expression, slice by slice, in an
		/// OpenMP loop from 9 slices on; each slice's voxels are counted into `written` once stored.
		/// Both trees must have been checked (checkOperands).
		template <typename T, typename E>
		void assignTyped(const Array<TypedImage<T>, T>& target, const E& expression, WorkShare* written)
		{
			const EvalLayout layout = target.leafLayout();
			const int width = layout.width, height = layout.height, slices = layout.slices, channels = layout.channels;
			const size_t sliceStride = size_t(channels) * (size_t(width) * size_t(height));
			const double sliceVoxels = double(width) * double(height);
			ParallelExceptions exceptions;
#pragma omp parallel if (slices >= 9)
			{
				// Private copies: the compiler sees that no store of the loop changes them.
				std::optional<const E> treeCopy;
				std::optional<const Array<TypedImage<T>, T>> outCopy;
				std::vector<double> voxel;
				exceptions.run([&] {
					treeCopy.emplace(expression);
					outCopy.emplace(target);
					voxel.resize(E::readsPosition ? size_t(std::max(channels, 0)) : 0);
				});
#pragma omp for schedule(static)
				for (int z = 0; z < slices; ++z)
					exceptions.run([&] {
						const E& tree = *treeCopy;
						const Array<TypedImage<T>, T>& out = *outCopy;
						if constexpr (E::readsPosition)
						{
							// A channel view may read other channels of the voxel it writes (the target
							// itself, reordered): every channel of the voxel is computed before any is stored.
							for (int y = 0; y < height; ++y)
								for (int x = 0; x < width; ++x)
								{
									const size_t first =
									    size_t(z) * sliceStride + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
									for (int c = 0; c < channels; ++c)
										voxel[size_t(c)] = double(tree.eval(first + size_t(c), Eigen::Vector4i(x, y, z, c)));
									for (int c = 0; c < channels; ++c)
										out.store(first + size_t(c), voxel[size_t(c)]);
								}
						}
						else
						{
							// Values that depend on the linear index only: one flat run over the slice.
							const Eigen::Vector4i unused = Eigen::Vector4i::Zero();
							const size_t end = (size_t(z) + 1) * sliceStride;
							for (size_t i = size_t(z) * sliceStride; i < end; ++i)
								out.store(i, double(tree.eval(i, unused)));
						}
						if (written)
							written->add(sliceVoxels);
					});
			}
			exceptions.rethrow();
		}
	} // namespace internal

	template <typename T>
	template <typename E>
	Array<TypedImage<T>, T>& Array<TypedImage<T>, T>::assign(const ExprBaseTpl<E>& expression, WorkShare* written)
	{
		// Rebuilt now, so that every leaf reads its image's current grid and value mapping.
		const Array target(m_image, settings());
		const auto tree = expression.derived().template convertToMemImgExpr<T>();
		if (!target.hasAllImages())
			QV_LOG(Log::Error, internal::logCategory, "The target of the assignment has no image");
		else if (internal::checkOperands(tree, target.leafLayout()))
			internal::assignTyped(target, tree, written);
		return *this;
	}

	template <typename T>
	template <typename E>
	Array<SharedImage, T>& Array<SharedImage, T>::assign(const ExprBaseTpl<E>& expression, WorkShare* written)
	{
		const E& e = expression.derived();
		if (!m_image)
		{
			QV_LOG(Log::Error, internal::logCategory, "The target of the assignment has no frame");
			return *this;
		}
		if (!internal::checkOperands(e, leafLayout()))
			return *this;
		if (assignGl(e))
		{
			if (written)
				written->add(double(m_image->descriptor().size()));
			return *this;
		}
		const std::shared_ptr<MemImage> mem = m_image->sharedMem();
		if (!mem)
		{
			QV_LOG(Log::Error, internal::logCategory, "The target frame of the assignment has no CPU image");
			return *this;
		}
		const bool evaluated = Utils::typeSwitch(mem->descriptor().pixelType,
		                                         [&]<typename U>()
		                                         {
			                                         const auto tree = e.template convertToMemImgExpr<U>();
			                                         auto target = convertToMemImgExpr<U>();
			                                         target.assign(tree, written);
		                                         });
		if (!evaluated)
			QV_LOG(Log::Error, internal::logCategory,
			       "Cannot evaluate into a frame of element type " + std::to_string(int(mem->descriptor().pixelType)));
		m_image->setDirtyMem();
		return *this;
	}

	template <typename T>
	template <typename E>
	Array<SharedImageSet, T>& Array<SharedImageSet, T>::assign(const ExprBaseTpl<E>& expression, WorkShare* written)
	{
		if (!m_set)
			return *this;
		const E& e = expression.derived();
		const int count = m_set->size();
		const Selection selection = m_set->selection();
		std::unique_ptr<Threading::ThreadPool> pool;
		for (int i = 0; i < count; ++i)
		{
			if (!selection.isSelected(i, Selection::NoneMeansAll))
				continue;
			SharedImage* frame = m_set->get(i);
			Array<SharedImage, T> target(frame, settings());
			auto perFrame = e.convertToSharedImgExpr(size_t(i));
			// The GPU is tried on this thread, which has the context; everything else goes to the pool.
			if (target.deviceStrategy() != CpuOnly)
			{
				const bool hasGl = frame->hasGl();
				const int strategy = perFrame.deviceStrategy();
				if (strategy == GpuRequired || (strategy == AnyDevice && hasGl))
				{
					target.assign(perFrame, written);
					continue;
				}
			}
			// Frames whose CPU image must come from the GPU are downloaded here, where the context is.
			Utils::typeSwitch(frame->descriptor().pixelType,
			                  [&]<typename U>() { static_cast<void>(perFrame.template convertToMemImgExpr<U>()); });
			frame->sharedMem();
			internal::dispatchThread([target, perFrame, written]() mutable { target.assign(perFrame, written); }, pool);
		}
		if (pool)
		{
			pool->waitUntilFinished(0);
			pool.reset();
		}
		return *this;
	}
} // namespace Quorvane::ImageMath
