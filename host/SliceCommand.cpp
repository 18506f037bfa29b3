/*
 * Draws one slice of an image with the outline of a label over it and saves the picture. Grid,
 * output path and picture size are checked before a graphics context is asked for. The slice is
 * rendered in the voxel order of the image and only then turned into the layout viewers use, so
 * the picture's sides may be swapped against the view's.
 */
#include "host/SliceCommand.h"

#include "host/ConsoleLine.h"
#include "host/HostLog.h"
#include "host/InputFit.h"
#include "host/OutputTarget.h"
#include "host/RunCommand.h"
#include "host/SliceOrientation.h"
#include "sdk/core/Timer.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlLabelOutline.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/io/PngIO.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <cstdio>

namespace Quorvane::Host
{
	namespace
	{
		// Larger renders than this many pixels per side are refused.
		constexpr double maxPixels = 8192.0;
	}

	int renderSlice(const CommandLine& cl)
	{
		Timer timer;
		OwningDataList inputs;
		if (!loadInputs(cl, inputs))
			return 1;
		// Relies on exactly two files, one of them a label map: with the label map at index 1, the
		// image is at 1 - 1 = 0.
		const int labelIndex = int(cl.labelFiles.front());
		auto* labels = dynamic_cast<SharedImageSet*>(inputs.get(labelIndex));
		auto* image = dynamic_cast<SharedImageSet*>(inputs.get(1 - labelIndex));
		SharedImage* frame = image ? image->get(-1) : nullptr;
		SharedImage* labelFrame = labels ? labels->get(-1) : nullptr;
		if (!frame || !labelFrame)
			return fail("both files must hold an image");
		if (const std::string why = gridMismatch(*frame, *labelFrame); !why.empty())
			return fail("the label map does not lie on the image's grid: " + why +
						placementAdvice(*frame, cl.files[size_t(1 - labelIndex)], *labelFrame, cl.files[size_t(labelIndex)]));
		if (const std::string problem = OutputTarget(cl.files).problem(cl.pngPath); !problem.empty())
			return fail(problem);

		// In-plane axes of the slice; the render shows each voxel as `scale` pixels along the
		// finer of the two spacings, so the picture keeps the slice's true proportions.
		const int u = cl.axis == 0 ? 1 : 0;
		// Axis 0 gives the pair 1 and 2, axis 1 gives 0 and 2, axis 2 gives 0 and 1.
		// `sliceOrientation` makes the same choice and has to agree with it, or the picture would
		// be turned wrongly.
		const int v = cl.axis == 2 ? 1 : 2;
		const Eigen::Vector3i size = frame->descriptor().dimensions();
		const Eigen::Vector3d spacing = frame->spacing();
		// The size of a pixel in units of the spacing. With spacings 0.5 and 2.0 and scale 2 it is
		// 0.25, so 100 voxels by 30 become 200 pixels by 240.
		const double pixel = std::min(spacing[u], spacing[v]) / cl.scale;
		const double width = std::round(size[u] * spacing[u] / pixel);
		const double height = std::round(size[v] * spacing[v] / pixel);
		// Tested while the sizes are still doubles, before the view is created with integers.
		if (width > maxPixels || height > maxPixels)
			return fail("the slice would need " + std::to_string(int(width)) + " x " + std::to_string(int(height)) +
						" pixels; at most " + std::to_string(int(maxPixels)) + " per side are rendered");

		// Cleared so that the cause reported for a missing context is not an older error.
		HostLog::clearErrors();
		if (!GL::Context::makeCurrent())
		{
			const std::string cause = HostLog::firstError();
			return fail("no OpenGL context: " + (cause.empty() ? "the graphics driver gave no reason" : cause));
		}
		GlSliceView view(static_cast<int>(width), static_cast<int>(height));
		// Each voxel becomes a block of pixels of its own grey.
		view.setInterpolation(false);
		view.setImageData(image, cl.axis);
		// A negative index keeps the slice the view chose itself; reading the slice back below
		// makes the message and the edge count refer to the one drawn.
		if (cl.sliceIndex >= 0 && !view.setCurrentSlice(cl.sliceIndex))
			return fail("slice " + std::to_string(cl.sliceIndex) + " is outside the image's " +
						std::to_string(size[cl.axis]) + " slices across axis " + std::to_string(cl.axis));
		const int slice = view.slice().currentSlice();
		GlLabelOutline outline(labels, cl.label);
		outline.setColor(Eigen::Vector4d(1.0, 1.0, 0.0, 1.0));
		view.addObject(&outline);
		const QImage rendered = view.renderImage();
		if (rendered.isNull())
			return fail("cannot render the slice: " + HostLog::firstError());
		// Only the directions of the voxel axes matter here, so the translation is left out.
		const SliceOrientation orientation =
			sliceOrientation(frame->matrixToWorld().topLeftCorner<3, 3>(), cl.axis);
		const QImage picture = orientPicture(rendered, orientation);
		if (const IoStatus written = PngIO::writeImage(picture, cl.pngPath); !written)
			return fail(written.error());
		// Each edge takes two entries of the outline, so 8 entries are 4 edges.
		const size_t edges = outline.outline(cl.axis, slice).size() / 2;
		std::printf("wrote %s (%d x %d pixels): %s slice %d of %d across axis %d, %s, with the outline of label %d "
					"(%zu voxel edges) in %.0f ms\n",
					printable(cl.pngPath).c_str(), picture.width(), picture.height(), orientation.name.c_str(), slice,
					size[cl.axis], cl.axis, orientation.layout.c_str(), cl.label, edges, timer.getPassedMs());
		return 0;
	}
}
