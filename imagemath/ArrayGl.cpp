#include "imagemath/ArrayGl.h"

#include "imagemath/GlExpressionProgram.h"
#include "imagemath/ShaderValues.h"

#include "sdk/gl/Context.h"
#include "sdk/core/StringUtils.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/Program.h"
#include "sdk/lib/image/SharedImage.h"

#include <algorithm>
#include <cmath>

namespace Quorvane::ImageMath::internal
{
	namespace
	{
		/// GLSL statements that turn the result r into what the target's texture stores, so that
		/// reading it back gives the element of the CPU store rule: the value mapping (when the
		/// target maps values; else r untouched, its zero's sign included), then for integer types
		/// rounding into a saturated 32-bit integer whose low bits are kept. Empty for element
		/// types the GPU path does not write: half floats, whose texture holds less than the
		/// CPU's float, and types without an exact float texture.
		std::string storeText(PixelType type, bool mapsValues)
		{
			const std::string mapped =
			    mapsValues ? "\tvec4 s = (r + u_store.x) * u_store.y;\n" : "\tvec4 s = r;\n";
			switch (type)
			{
				case PixelType::UByte: // normalised texture: stored / 255
					return mapped + "\tq_result = vec4(roundSaturated(s) & 255) / 255.0;\n";
				case PixelType::UShort:
					return mapped + "\tq_result = vec4(roundSaturated(s) & 65535) / 65535.0;\n";
				case PixelType::Byte: // float texture holding the value
					return mapped + "\tq_result = vec4(((roundSaturated(s) & 255) ^ 128) - 128);\n";
				case PixelType::Short:
					return mapped + "\tq_result = vec4(((roundSaturated(s) & 65535) ^ 32768) - 32768);\n";
				case PixelType::Float:
					return mapped + "\tq_result = s;\n";
				default:
					return {};
			}
		}

		/// What a normalised texture reads for a stored value of 1, inverted; 0 for other formats.
		double normalisedRange(PixelType type)
		{
			return type == PixelType::UByte || type == PixelType::UShort ? 1.0 / GlImage::textureValueScale(type) : 0.0;
		}

		/// The values that the shader stores: the result through the target's value mapping
		/// (r + shift) × scale when it has one.
		ShaderValues storedValues(const ShaderValues& result, const ImageDescriptor& target, bool mapsValues)
		{
			if (!mapsValues)
				return result;
			return ShaderValues::product(ShaderValues::sum(result, ShaderValues::constant(target.shift)),
			                             ShaderValues::constant(target.scale));
		}

		/// Whether |value| is a power of two, so that dividing by it is multiplying by its inverse.
		bool isPowerOfTwo(double value)
		{
			int exponent = 0;
			return std::isfinite(value) && value != 0.0 && std::abs(std::frexp(value, &exponent)) == 0.5;
		}

		void collectLeaves(const GlExprInterface& node, std::vector<const ArrayGl*>& leaves)
		{
			if (const auto* leaf = dynamic_cast<const ArrayGl*>(&node))
				leaves.push_back(leaf);
			for (const GlExprInterface* child : node.children())
				collectLeaves(*child, leaves);
		}
	} // namespace

	bool ArrayGl::setMagFilter(MagFilter filter)
	{
		if (filter == m_settings.magFilter)
			return false;
		m_settings.magFilter = filter;
		return true;
	}

	bool ArrayGl::setWrap(Wrap wrap)
	{
		if (wrap == m_settings.wrap)
			return false;
		m_settings.wrap = wrap;
		return true;
	}

	bool ArrayGl::mapsValues() const
	{
		const SharedImage* image = gpuImage();
		if (!image || rawValues())
			return false;
		const ImageDescriptor descriptor = image->descriptor();
		return descriptor.shift != 0.0 || descriptor.scale != 1.0;
	}

	ShaderValues ArrayGl::shaderValues() const
	{
		const SharedImage* image = gpuImage();
		if (!image || !holdsDeclaredType())
			return ShaderValues::differing();
		const ImageDescriptor descriptor = image->descriptor();
		ShaderValues stored = ShaderValues::differing();
		switch (descriptor.pixelType)
		{
			case PixelType::Byte: stored = ShaderValues::integers(128.0, ShaderValues::NoNegativeZero); break;
			case PixelType::UByte: stored = ShaderValues::integers(255.0, ShaderValues::NonNegative); break;
			case PixelType::Short: stored = ShaderValues::integers(32768.0, ShaderValues::NoNegativeZero); break;
			case PixelType::UShort: stored = ShaderValues::integers(65535.0, ShaderValues::NonNegative); break;
			case PixelType::Float: stored = ShaderValues::anyFloat(); break;
			default: return ShaderValues::differing();
		}
		if (!mapsValues())
			return stored;
		// The CPU divides by the scale, the shader multiplies by its inverse.
		if (!isPowerOfTwo(descriptor.scale))
			return ShaderValues::differing();
		return ShaderValues::sum(ShaderValues::product(stored, ShaderValues::constant(1.0 / descriptor.scale)),
		                         ShaderValues::constant(-descriptor.shift));
	}

	std::string ArrayGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const SharedImage* image = gpuImage();
		const ImageDescriptor descriptor = image ? image->descriptor() : ImageDescriptor();
		const std::string voxel =
		    descriptor.slices > 1 ? "ivec3(gl_FragCoord.xy, u_slice)" : "ivec2(gl_FragCoord.xy)";
		std::string texel = "texelFetch(" + glName() + ", " + voxel + ", 0)";
		// Normalised textures give stored / range: rounding restores the stored integer exactly.
		if (const double range = normalisedRange(descriptor.pixelType); range > 0.0)
			texel = "round(" + texel + " * " + String::number(range) + ")";
		// Unmapped values are used as read: adding a zero offset would turn −0 into +0.
		if (!mapsValues())
			return texel;
		return "(" + texel + " * " + glName() + "_map.x + " + glName() + "_map.y)";
	}

	void ArrayGl::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
	{
		assignOwnName(tags, counters, prefix, "img");
	}

	void ArrayGl::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
	{
		if (!glFlag())
			return;
		const SharedImage* image = gpuImage();
		const bool is3D = image && image->descriptor().slices > 1;
		out += std::string("uniform ") + (is3D ? "sampler3D " : "sampler2D ") + glName() + ";\nuniform vec2 " +
		       glName() + "_map;\n";
	}

	bool ArrayGl::setArguments(GL::Program& program, const std::vector<int>&, const std::string&) const
	{
		SharedImage* image = gpuImage();
		GlImage* texture = glFlag() && image ? image->gl() : nullptr;
		if (!texture)
			return false;
		const ImageDescriptor descriptor = image->descriptor();
		// true = stored / scale − shift, as a factor and an offset.
		const Eigen::Vector2d map = rawValues() ? Eigen::Vector2d(1.0, 0.0)
		                                        : Eigen::Vector2d(1.0 / descriptor.scale, -descriptor.shift);
		program.setArgument(glName() + "_map", map);
		return program.setArgument(glName(), texture->texture());
	}

	bool ArrayGl::assignGl(const GlExprInterface& expression) const
	{
		SharedImage* target = gpuImage();
		if (!target || !GL::hasCurrentContext())
			return false;
		const int strategy = expression.exprInterface().deviceStrategy();
		if (exprInterface().deviceStrategy() == CpuOnly || strategy == CpuOnly)
			return false;
		if (strategy == AnyDevice && !target->hasGl())
			return false;
		const std::vector<SharedImage*> images = gpuImagesOf(expression);
		if (std::find(images.begin(), images.end(), nullptr) != images.end())
			return false;
		const ImageDescriptor descriptor = target->descriptor();
		const std::string store = storeText(descriptor.pixelType, mapsValues());
		if (store.empty() || !holdsDeclaredType() || !runTimeTypesMatch(expression, descriptor.pixelType))
			return false;
		// Integer stores round a zero's sign away; a float store keeps it.
		const ShaderValues stored = storedValues(expression.shaderValues(), descriptor, mapsValues());
		if (descriptor.pixelType == PixelType::Float ? !stored.zerosMatchCpu() : !stored.matchesCpu())
			return false;

		GlExpressionProgram program(expression, store);
		GlImage* output = program.isValid() ? target->gl() : nullptr;
		if (!output)
			return false;
		for (SharedImage* image : images)
			if (!image->gl())
				return false;
		program.program().setArgument("u_store", rawValues() ? Eigen::Vector2d(0.0, 1.0)
		                                                     : Eigen::Vector2d(descriptor.shift, descriptor.scale));
		// A frame that the expression reads is rendered into a fresh texture, then exchanged:
		// GL cannot read and write one texture in one pass.
		bool ok = false;
		if (std::find(images.begin(), images.end(), target) != images.end())
		{
			GlImage fresh(output->descriptor(), output->internalFormat());
			ok = fresh.isValid() && program.run(fresh.texture()) && output->swapTexID(fresh);
		}
		else
			ok = program.run(output->texture());
		if (ok)
			target->setDirtyGl();
		return ok;
	}

	std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& expression)
	{
		std::vector<const ArrayGl*> leaves;
		collectLeaves(expression, leaves);
		std::vector<const GlExprInterface*> result;
		for (const ArrayGl* leaf : leaves)
			if (leaf->hasRunTimeType())
				result.push_back(leaf);
		return result;
	}

	bool runTimeTypesMatch(const GlExprInterface& expression, PixelType type)
	{
		// A half-float frame holds floats on the CPU, where the typed conversion sees its type.
		const auto cpuType = [](PixelType t) { return t == PixelType::HFloat ? PixelType::Float : t; };
		for (const GlExprInterface* leaf : getVoidArrays(expression))
			if (cpuType(leaf->exprInterface().imgDesc().pixelType) != cpuType(type))
				return false;
		return true;
	}

	std::vector<SharedImage*> gpuImagesOf(const GlExprInterface& expression)
	{
		std::vector<const ArrayGl*> leaves;
		collectLeaves(expression, leaves);
		std::vector<SharedImage*> result;
		for (const ArrayGl* leaf : leaves)
			result.push_back(leaf->gpuImage());
		return result;
	}
} // namespace Quorvane::ImageMath::internal
