#pragma once
// The expression half of every image-math node: what a tree yields (its image descriptor), how
// many images it spans and where it can be evaluated.

#include "sdk/lib/image/ImageDescriptor.h"

namespace Quorvane::ImageMath
{
	/// Where a tree can be evaluated, as returned by `ExprInterface::deviceStrategy()`. Inner nodes
	/// take the smallest value of their operands, so one CPU-only leaf makes a whole tree CPU-only.
	enum DeviceStrategy : int
	{
		CpuOnly = 0,
		GpuRequired = 1,
		/// The GPU when the target image already has a GPU copy, the CPU otherwise.
		AnyDevice = 2
	};

	class ExprInterface
	{
	public:
		virtual ~ExprInterface() = default;

		/// Descriptor of the values the node yields (element type, channels, dimensions, spacing).
		virtual ImageDescriptor imgDesc() const = 0;
		/// Number of images the node spans: 0 for constants, 1 for single images, the set size for
		/// image sets; inner nodes take the largest count of their operands.
		virtual int numImgs() const = 0;
		/// A `DeviceStrategy` value.
		virtual int deviceStrategy() const = 0;

	protected:
		ExprInterface() = default;
		ExprInterface(const ExprInterface&) = default;
		ExprInterface& operator=(const ExprInterface&) = default;
	};
} // namespace Quorvane::ImageMath
