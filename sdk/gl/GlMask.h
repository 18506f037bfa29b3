#pragma once
// A mask on the GPU: shader code that programs include under a name of their choice (the callers
// use "mask"), defining `bool mask(vec3 texCoord)`, true where the voxel at the normalised texture
// coordinate of the masked frame takes part. Identifiers of the code that start with "mask_" are
// renamed with the inclusion, so one program can hold several masks.

#include "sdk/gl/AbstractInclude.h"
#include "sdk/gl/MultiIncludable.h"
#include "sdk/lib/image/Mask.h"

#include <memory>
#include <string>

namespace Quorvane
{
	namespace GL
	{
		class Program;
	}

	class GlMask : public Mask, public GL::AbstractInclude, public GL::MultiIncludable<GlMask>
	{
	public:
		GlMask();

		std::string includeName() const override { return "mask"; }

		/// The include of `name` that admits every voxel: what a program holds under that name
		/// while it has no mask, so that its stages build either way.
		static std::shared_ptr<GL::AbstractInclude> multiIncludeDefine(const std::string& name);

		/// The include a program holds under one name, and the mask it came from (null: none).
		struct Inclusion
		{
			std::shared_ptr<GL::AbstractInclude> include;
			const GlMask* mask = nullptr;
		};

		/// Puts the include `name` of `mask` (without a mask, `multiIncludeDefine(name)`) into
		/// `program` in place of `current`, unless `current` already is it (so the program is not
		/// rebuilt for every use). After enabling the program, `current.include->setIncludeArguments`
		/// sets the mask's uniforms and textures.
		static void useInclude(GL::Program& program, Inclusion& current, GlMask* mask, const std::string& name);
	};
}
