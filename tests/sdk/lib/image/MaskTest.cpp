// The explicit form of a mask: an unsigned 8-bit image of the frame's grid, or nothing when the
// mask does not fit the frame.
#include "sdk/core/Log.h"
#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/LowerXMask.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using TestSupport::LowerXMask;

// The frame differs from the expected mask in type, channel count, shift and scale, so copying the
// whole descriptor would fail. Only extents and spacing are carried over.
TEST(Mask, ExplicitMaskHasTheFramesGridInOneUnsignedByteChannel)
{
	ImageDescriptor descriptor(PixelType::Float, 4, 3, 2, 3);
	descriptor.spacing = {0.5, 0.7, 2.0};
	descriptor.shift = 100.0;
	descriptor.scale = 2.0;
	const SharedImage frame(descriptor);
	// With these arguments the mask covers x < 1, the first column of each row in both slices.
	const LowerXMask mask({4, 3, 2}, 1);
	const auto explicitMask = mask.createExplicitMask(frame);
	ASSERT_TRUE(explicitMask);
	EXPECT_EQ(explicitMask->dimensions(), Eigen::Vector3i(4, 3, 2));
	EXPECT_EQ(explicitMask->channels(), 1);
	EXPECT_EQ(explicitMask->type(), PixelType::UByte);
	EXPECT_EQ(explicitMask->spacing(), Eigen::Vector3d(0.5, 0.7, 2.0));
	EXPECT_EQ(explicitMask->shift(), 0.0);
	EXPECT_EQ(explicitMask->scale(), 1.0);
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 4; ++x)
				EXPECT_EQ(explicitMask->at(x, y, z), x < 1 ? 1 : 0) << x << ", " << y << ", " << z;
}

TEST(Mask, MaskThatDoesNotFitTheFrameGivesNothing)
{
	const SharedImage frame(ImageDescriptor(PixelType::UByte, 4, 3, 1, 1));
	// The mask has two slices and the frame one; a difference along z alone is enough to refuse.
	const LowerXMask mask({4, 3, 2}, 1);
	// The capture has to exist before the call, as it is there to collect the error logged during
	// it.
	Log::Capture log(Log::Error);
	EXPECT_FALSE(mask.createExplicitMask(frame));
	EXPECT_TRUE(log.contains("does not fit", Log::Error));
}
