// The slice view draws every voxel from its own true value (stored / scale − shift, in double
// where float cannot hold it), NaN and infinities included, and a label's outline along every
// side of the slice: each pixel against the picture computed from the voxel values.
#include "GlTestSupport.h"

#include "sdk/gl/GlLabelOutline.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/SliceScene.h"

#include <cstdint>
#include <limits>

using namespace Quorvane;
namespace SliceModel = Quorvane::Test;

namespace
{
	using SliceTrueValuesRender = Testing::GlTest;
}

// Each case builds a small scene, renders one slice of it with the outline of label 1 on top, and
// hands the picture to the scene's own model for comparison. The cases vary pixel type, scale,
// shift, size of the values, non-finite voxels, label position, slice axis, magnification and
// interpolation.
TEST_F(SliceTrueValuesRender, EveryPixelShowsItsVoxelsTrueValueAndTheOutlineAlongEveryEdge)
{
	using NF = SliceModel::NonFinite;
	constexpr double sliceInf = SliceModel::sliceInf, sliceNan = SliceModel::sliceNan;
	// Label boxes read first column, last column, first row, last row, both ends included, with
	// row 0 at the top. The large offsets probe precision: near 1e9 neighbouring floats are 64
	// apart, and beyond 2^24 = 16777216 they skip odd integers. 3e9 fits only an unsigned 32-bit
	// integer, 1e300 would overflow a float to infinity and 1e-300 would vanish to 0. With scale
	// -2 a voxel stored as -inf has the true value +inf, because the division turns the sign.
	const std::vector<SliceModel::SliceCase> cases = {
	    {"uint8, label on the left edge", PixelType::UByte, 1, 0, 1, 0, {}, {{0, 3, 2, 5}}},
	    {"int8 shifted, label on the top edge, 2 px", PixelType::Byte, 1, -20, 1, 0, {}, {{3, 7, 0, 2}}, 2, 2},
	    {"int16 scale -1, label on the right edge, 4 px", PixelType::Short, -1, 0, 1, 0, {}, {{8, 11, 3, 4}}, 2, 4},
	    {"uint16 scale -1 shift -100, label on the bottom edge", PixelType::UShort, -1, -100, 1, 0, {}, {{2, 9, 6, 8}}},
	    {"uint16 scale 2 shift 1000, label over the whole slice, 3 px", PixelType::UShort, 2, 1000, 1, 0, {},
	     {{0, 11, 0, 8}}, 2, 3},
	    {"int32 + 1e9, label in the top left corner, 2 px", PixelType::Int, 1, 0, 1, 1e9, {}, {{0, 2, 0, 2}}, 2, 2},
	    {"uint32 + 3e9, label in the bottom right corner", PixelType::UInt, 1, 0, 1, 3e9, {}, {{9, 11, 6, 8}}},
	    {"int32 scale -1, one voxel in the bottom left corner", PixelType::Int, -1, 0, 1, 0, {}, {{0, 0, 8, 8}}},
	    {"int32 scale -1 + 16777100, every value exact in float", PixelType::Int, -1, 0, 1, 16777100, {}, {}},
	    {"int32 + 16777200, values beyond 2^24", PixelType::Int, 1, 0, 1, 16777200, {}, {}},
	    {"float, +inf voxel inside a label", PixelType::Float, 1, 0, 1, 0, {{NF::Voxel, 5, 4, sliceInf}}, {{3, 7, 2, 6}}},
	    {"float, NaN row, 4 px", PixelType::Float, 1, 0, 1, 0, {{NF::Row, 0, 4, sliceNan}}, {}, 2, 4},
	    {"float scale -2, -inf column", PixelType::Float, -2, 0, 1, 0, {{NF::Column, 6, 0, -sliceInf}}, {{0, 11, 0, 8}}},
	    {"float, +inf top left, NaN bottom right, 2 px", PixelType::Float, 1, 0, 1, 0,
	     {{NF::Voxel, 0, 0, sliceInf}, {NF::Voxel, 11, 8, sliceNan}}, {{0, 1, 0, 1}, {10, 11, 7, 8}}, 2, 2},
	    {"float, -inf top row, NaN bottom row", PixelType::Float, 1, 0, 1, 0,
	     {{NF::Row, 0, 0, -sliceInf}, {NF::Row, 0, 8, sliceNan}}, {{4, 6, 0, 8}}},
	    {"float, NaN left column, +inf right column, 4 px", PixelType::Float, 1, 0, 1, 0,
	     {{NF::Column, 0, 0, sliceNan}, {NF::Column, 11, 0, sliceInf}}, {{9, 11, 0, 2}}, 2, 4},
	    {"float scale -2, +inf voxel stored as -inf", PixelType::Float, -2, 0, 1, 0, {{NF::Voxel, 3, 3, sliceInf}}, {}},
	    {"double x 1e300", PixelType::Double, 1, 0, 1e300, 0, {}, {{0, 0, 0, 0}}},
	    {"double x 1e-300, -inf voxel, 2 px", PixelType::Double, 1, 0, 1e-300, 0, {{NF::Voxel, 4, 7, -sliceInf}},
	     {{11, 11, 0, 0}}, 2, 2},
	    {"double + 1e9, NaN column", PixelType::Double, 1, 0, 1, 1e9, {{NF::Column, 3, 0, sliceNan}}, {}},
	    {"double scale -1, +inf row, 2 px", PixelType::Double, -1, 0, 1, 0, {{NF::Row, 0, 5, sliceInf}},
	     {{0, 11, 0, 8}}, 2, 2},
	    {"across x: float, +inf voxel, label on the left, 2 px", PixelType::Float, 1, 0, 1, 0,
	     {{NF::Voxel, 4, 2, sliceInf}}, {{0, 2, 0, 3}}, 0, 2},
	    {"across y: uint16 scale -1 shift -100, label in a corner", PixelType::UShort, -1, -100, 1, 0, {},
	     {{9, 11, 2, 3}}, 1},
	    {"linear, float, +inf voxel and NaN at the edge, 4 px", PixelType::Float, 1, 0, 1, 0,
	     {{NF::Voxel, 5, 4, sliceInf}, {NF::Voxel, 0, 8, sliceNan}}, {{0, 11, 0, 8}}, 2, 4, true},
	    {"linear, double x 1e300, -inf row, 3 px", PixelType::Double, 1, 0, 1e300, 0,
	     {{NF::Row, 0, 3, -sliceInf}}, {}, 2, 3, true},
	    {"linear, int16 scale -1, 4 px", PixelType::Short, -1, 0, 1, 0, {}, {{5, 6, 4, 5}}, 2, 4, true},
	};
	for (const SliceModel::SliceCase& c : cases)
	{
		SliceModel::SliceScene scene(c);
		// Refers into the scene, which therefore has to live until the comparison at the end of
		// the pass.
		const SliceModel::SlicePictureModel& expected = scene.expected;
		// The view is sized from the model and its magnification, so that the rendered picture and
		// the expected one match pixel for pixel.
		GlSliceView view(expected.nu * expected.scale, expected.nv * expected.scale);
		view.setInterpolation(c.linear);
		view.setImageData(scene.image.get(), c.axis);
		ASSERT_TRUE(view.setCurrentSlice(SliceModel::sliceLayer)) << c.what;
		// Added in every case, also in those without a label box, where the outline must not
		// disturb the picture.
		GlLabelOutline outline(scene.labels.get(), 1);
		outline.setColor(Eigen::Vector4d(1.0, 1.0, 0.0, 1.0));
		view.addObject(&outline);
		const QImage picture = view.renderImage();
		// The view was given the address of a local object that is destroyed before the view
		// itself, so the outline has to be taken out first.
		view.removeObject(&outline);
		// An empty text means that no pixel differs; otherwise the text goes into the failure
		// report. Linear interpolation is granted a wider tolerance, 1.5 instead of 1.
		EXPECT_EQ(expected.mismatches(picture, c.linear ? 1.5 : 1.0), "") << c.what;
	}
}
