/*
 * Renders the operand with a generated shader into a float texture, reads the texels back and
 * scans them on the CPU for each channel's maximum. Checks on the context, the tree and its frames
 * come first, and GL objects are created only once these pass. The outputs are written after the
 * last step that can fail, so evalImplSharedImage can go on to the typed CPU reduction with an
 * untouched result.
 */
#include "imagemath/ReductionWrapperGl.h"

#include "imagemath/ArrayGl.h"
#include "imagemath/EvalSupport.h"
#include "imagemath/GlExpressionProgram.h"
#include "imagemath/ShaderValues.h"

#include "sdk/gl/Context.h"
#include "sdk/gl/Texture.h"
#include "sdk/lib/image/SharedImage.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <limits>

namespace Quorvane::ImageMath::internal
{
	bool ReductionWrapperGl::reduceGl(Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* positions) const
	{
		const GlExprInterface& expression = operand();
		if (!GL::hasCurrentContext())
			return false;
		const int strategy = expression.exprInterface().deviceStrategy();
		// Without this test the maximum could depend on which device ran, as the shader computes
		// in 32-bit float.
		if (strategy == CpuOnly || !expression.shaderValues().matchesCpu())
			return false;
		// The CPU reduces in the element type of the first run-time-typed leaf and refuses a tree
		// whose other such leaves have another.
		const std::vector<const GlExprInterface*> runTimeLeaves = getVoidArrays(expression);
		if (!runTimeLeaves.empty() &&
		    !runTimeTypesMatch(expression, runTimeLeaves.front()->exprInterface().imgDesc().pixelType))
			return false;
		const std::vector<SharedImage*> images = gpuImagesOf(expression);
		// A null entry has to end the attempt here, because the next check calls hasGl on every
		// image.
		if (std::find(images.begin(), images.end(), nullptr) != images.end())
			return false;
		// all_of holds for an empty list, so a tree without images needs the separate test to be
		// left to the CPU.
		if (strategy == AnyDevice &&
		    (images.empty() || !std::all_of(images.begin(), images.end(), [](SharedImage* i) { return i->hasGl(); })))
			return false;
		const ImageDescriptor descriptor = expression.exprInterface().imgDesc();
		const int channels = descriptor.channels;
		// One RGBA texel carries one voxel, which limits the render to four channels.
		if (channels < 1 || channels > 4 || descriptor.size() == 0)
			return false;

		GlExpressionProgram program(expression, "\tq_result = r;\n");
		if (!program.isValid())
			return false;
		GL::Texture texture(GL_RGBA32F, descriptor.dimensions());
		std::vector<float> texels(descriptor.size() * 4);
		if (!texture.isValid() || !program.run(texture) ||
		    !texture.download(GL_RGBA, GL_FLOAT, texels.data(), texels.size() * sizeof(float)))
			return false;

		const double lowest = std::numeric_limits<double>::lowest();
		std::vector<Eigen::Vector4d> best(size_t(channels), Eigen::Vector4d::Constant(lowest));
		std::vector<Eigen::Vector4d> candidates(static_cast<size_t>(channels));
		const size_t count = descriptor.size();
		for (size_t v = 0; v < count; ++v)
		{
			const double x = double(v % size_t(descriptor.width));
			const double y = double((v / size_t(descriptor.width)) % size_t(descriptor.height));
			const double z = double(v / (size_t(descriptor.width) * size_t(descriptor.height)));
			// The stride is four floats whatever the channel count: channel 2 of voxel 5 is
			// texels[22].
			for (int c = 0; c < channels; ++c)
				candidates[size_t(c)] = Eigen::Vector4d(x, y, z, double(texels[v * 4 + size_t(c)]));
			vec4argmax(best, candidates);
		}
		result.resize(channels);
		if (positions)
			positions->reserve(positions->size() + size_t(channels));
		for (int c = 0; c < channels; ++c)
		{
			const Eigen::Vector4d& b = best[size_t(c)];
			result[c] = b[3];
			if (positions)
				positions->emplace_back(int(b[0]), int(b[1]), int(b[2]), 0);
		}
		return true;
	}
} // namespace Quorvane::ImageMath::internal
