#pragma once
// Element types of images, keyed by their GL type codes, and the one place where code picks a
// template instance from a run-time type code.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quorvane
{
	/// Element type of an image. The values are the GL type codes.
	enum class PixelType : int
	{
		Unknown = 0,
		Byte = 5120,
		UByte = 5121,
		Short = 5122,
		UShort = 5123,
		Int = 5124,
		UInt = 5125,
		Float = 5126,
		Double = 5130,
		/// 16-bit float on the GPU; a CPU buffer of this type holds 32-bit floats.
		HFloat = 5131
	};

	namespace Utils
	{
		/// The type code of a C++ element type; `PixelType::Unknown` for anything else.
		template <typename T>
		constexpr PixelType pixelTypeId()
		{
			using U = std::remove_cv_t<T>;
			if constexpr (std::is_same_v<U, int8_t>)
				return PixelType::Byte;
			else if constexpr (std::is_same_v<U, uint8_t>)
				return PixelType::UByte;
			else if constexpr (std::is_same_v<U, int16_t>)
				return PixelType::Short;
			else if constexpr (std::is_same_v<U, uint16_t>)
				return PixelType::UShort;
			else if constexpr (std::is_same_v<U, int32_t>)
				return PixelType::Int;
			else if constexpr (std::is_same_v<U, uint32_t>)
				return PixelType::UInt;
			else if constexpr (std::is_same_v<U, float>)
				return PixelType::Float;
			else if constexpr (std::is_same_v<U, double>)
				return PixelType::Double;
			else
				return PixelType::Unknown;
		}

		/// Bytes per element of a CPU buffer of this type (a half-float buffer holds floats); 0 when unknown.
		constexpr size_t pixelTypeSize(PixelType type)
		{
			switch (type)
			{
				case PixelType::Byte:
				case PixelType::UByte:
					return 1;
				case PixelType::Short:
				case PixelType::UShort:
					return 2;
				case PixelType::Int:
				case PixelType::UInt:
				case PixelType::Float:
				case PixelType::HFloat:
					return 4;
				case PixelType::Double:
					return 8;
				case PixelType::Unknown:
					break;
			}
			return 0;
		}

		/// Whether the code names one of the supported element types.
		constexpr bool isValidPixelType(PixelType type) { return pixelTypeSize(type) != 0; }

		/// Whether the code is a signed or unsigned integer type.
		constexpr bool isIntegralPixelType(PixelType type)
		{
			return isValidPixelType(type) && type != PixelType::Float && type != PixelType::HFloat &&
				   type != PixelType::Double;
		}

		/// Human-readable name of a type code ("uint8", "float", ...).
		const char* pixelTypeName(PixelType type);

		/// Calls `f.template operator()<T>()` with the element type T of `type` and returns true;
		/// half float is served by the float instance. Returns false for an unknown code without
		/// calling `f`. Use with a templated lambda: `typeSwitch(t, [&]<typename T>() { ... })`.
		template <typename F>
		bool typeSwitch(PixelType type, F&& f)
		{
			switch (type)
			{
				case PixelType::Byte:
					f.template operator()<int8_t>();
					return true;
				case PixelType::UByte:
					f.template operator()<uint8_t>();
					return true;
				case PixelType::Short:
					f.template operator()<int16_t>();
					return true;
				case PixelType::UShort:
					f.template operator()<uint16_t>();
					return true;
				case PixelType::Int:
					f.template operator()<int32_t>();
					return true;
				case PixelType::UInt:
					f.template operator()<uint32_t>();
					return true;
				case PixelType::Float:
				case PixelType::HFloat:
					f.template operator()<float>();
					return true;
				case PixelType::Double:
					f.template operator()<double>();
					return true;
				case PixelType::Unknown:
					break;
			}
			return false;
		}
	}
}
