#pragma once
// Classification of sized and unsized OpenGL internal formats.

namespace Quorvane::GL::InternalFormat
{
	/// Pure depth formats (not the combined depth-stencil ones).
	bool isDepthFormat(unsigned int format);
	/// Pure stencil formats.
	bool isStencilFormat(unsigned int format);
	bool isDepthStencilFormat(unsigned int format);
	/// Signed and unsigned integer colour formats (read as integers, never normalised).
	bool isIntegerFormat(unsigned int format);
	/// The unsigned ones among them.
	bool isUnsignedIntegerFormat(unsigned int format);
	/// Number of colour channels of a colour format, 0 for others.
	int channelCount(unsigned int format);
}
