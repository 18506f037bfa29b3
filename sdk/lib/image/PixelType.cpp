/*
 * Gives each element type code a readable static string for messages; a value without its own case
 * ends as "unknown", so the result is never null.
 */
#include "sdk/lib/image/PixelType.h"

namespace Quorvane::Utils
{
	const char* pixelTypeName(PixelType type)
	{
		switch (type)
		{
			case PixelType::Byte:
				return "int8";
			case PixelType::UByte:
				return "uint8";
			case PixelType::Short:
				return "int16";
			case PixelType::UShort:
				return "uint16";
			case PixelType::Int:
				return "int32";
			case PixelType::UInt:
				return "uint32";
			case PixelType::Float:
				return "float";
			case PixelType::HFloat:
				return "half float";
			case PixelType::Double:
				return "double";
			case PixelType::Unknown:
				break;
		}
		return "unknown";
	}
}
