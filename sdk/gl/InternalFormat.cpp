/*
 * Sorts OpenGL internal formats into kinds by looking them up in fixed lists, with no call into
 * GL, so it works without a current context. A format absent from a list simply doesn't match, so
 * support for a new one means adding it to each list that applies.
 */
#include "sdk/gl/InternalFormat.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <initializer_list>

namespace Quorvane::GL::InternalFormat
{
	namespace
	{
		bool isOneOf(unsigned int format, std::initializer_list<GLenum> formats)
		{
			return std::find(formats.begin(), formats.end(), format) != formats.end();
		}
	}

	bool isDepthFormat(unsigned int format)
	{
		return isOneOf(format, {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32,
								GL_DEPTH_COMPONENT32F});
	}

	bool isStencilFormat(unsigned int format)
	{
		return isOneOf(format, {GL_STENCIL_INDEX, GL_STENCIL_INDEX1, GL_STENCIL_INDEX4, GL_STENCIL_INDEX8, GL_STENCIL_INDEX16});
	}

	bool isDepthStencilFormat(unsigned int format)
	{
		return isOneOf(format, {GL_DEPTH_STENCIL, GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8});
	}

	bool isIntegerFormat(unsigned int format)
	{
		// Must stay a superset of the unsigned list below, since callers may ask for integer first
		// and signedness second.
		return isOneOf(format, {GL_R8I, GL_R8UI, GL_R16I, GL_R16UI, GL_R32I, GL_R32UI, GL_RG8I, GL_RG8UI, GL_RG16I,
								GL_RG16UI, GL_RG32I, GL_RG32UI, GL_RGB8I, GL_RGB8UI, GL_RGB16I, GL_RGB16UI, GL_RGB32I,
								GL_RGB32UI, GL_RGBA8I, GL_RGBA8UI, GL_RGBA16I, GL_RGBA16UI, GL_RGBA32I, GL_RGBA32UI,
								GL_RGB10_A2UI});
	}

	bool isUnsignedIntegerFormat(unsigned int format)
	{
		return isOneOf(format, {GL_R8UI, GL_R16UI, GL_R32UI, GL_RG8UI, GL_RG16UI, GL_RG32UI, GL_RGB8UI, GL_RGB16UI,
								GL_RGB32UI, GL_RGBA8UI, GL_RGBA16UI, GL_RGBA32UI, GL_RGB10_A2UI});
	}

	int channelCount(unsigned int format)
	{
		// No format stands in two of these lists, so the order of the tests doesn't matter.
		// Unsized names such as GL_RED count like their sized forms.
		if (isOneOf(format, {GL_RED, GL_R8, GL_R8_SNORM, GL_R16, GL_R16_SNORM, GL_R16F, GL_R32F, GL_R8I, GL_R8UI, GL_R16I,
							 GL_R16UI, GL_R32I, GL_R32UI}))
			return 1;
		if (isOneOf(format, {GL_RG, GL_RG8, GL_RG8_SNORM, GL_RG16, GL_RG16_SNORM, GL_RG16F, GL_RG32F, GL_RG8I, GL_RG8UI,
							 GL_RG16I, GL_RG16UI, GL_RG32I, GL_RG32UI}))
			return 2;
		if (isOneOf(format, {GL_RGB, GL_RGB8, GL_RGB8_SNORM, GL_RGB16, GL_RGB16_SNORM, GL_RGB16F, GL_RGB32F, GL_RGB8I,
							 GL_RGB8UI, GL_RGB16I, GL_RGB16UI, GL_RGB32I, GL_RGB32UI}))
			return 3;
		// GL_RGB10_A2UI belongs here because its two alpha bits make a fourth channel.
		if (isOneOf(format, {GL_RGBA, GL_RGBA8, GL_RGBA8_SNORM, GL_RGBA16, GL_RGBA16_SNORM, GL_RGBA16F, GL_RGBA32F,
							 GL_RGBA8I, GL_RGBA8UI, GL_RGBA16I, GL_RGBA16UI, GL_RGBA32I, GL_RGBA32UI, GL_RGB10_A2UI}))
			return 4;
		// Depth and stencil formats end up here, as does any colour format not listed above.
		return 0;
	}
}
