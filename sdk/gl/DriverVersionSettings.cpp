#include "sdk/gl/DriverVersionSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Quorvane::GL
{
	namespace
	{
		bool endsWith(const char* value, const char* ending)
		{
			const size_t length = std::strlen(value), endingLength = std::strlen(ending);
			return length >= endingLength && std::strcmp(value + length - endingLength, ending) == 0;
		}

		/// "%u.%u" as the driver reads it: each number into a 32-bit int, the version being
		/// major * 10 + minor in that int's arithmetic ("3.15" is 4.5, "-1.50" is 4.0). False when
		/// the value does not start with two such numbers.
		bool readVersionPair(const char* value, int& version)
		{
			unsigned major = 0, minor = 0;
			if (std::sscanf(value, "%u.%u", &major, &minor) != 2)
				return false;
			version = int(int32_t(uint32_t(major) * 10u + uint32_t(minor)));
			return true;
		}

		/// MESA_GL_VERSION_OVERRIDE: a version pair, optionally ending in "FC" (a forward-compatible
		/// core context) or "COMPAT" (a compatibility context in place of every context asked for);
		/// a suffix elsewhere than at the very end is no suffix. A version of 0 or below is ignored.
		/// "FC" on a version below 3.0 is a line of the driver's, and the version is still taken
		/// when it is above 0.
		DriverVersionReading readGlVersion(const char* value)
		{
			int version = 0;
			if (!readVersionPair(value, version))
				return DriverVersionReading::Unreadable;
			if (endsWith(value, "FC") && version < 30)
				return version > 0 ? DriverVersionReading::ShortOfCoreProfile : DriverVersionReading::Unreadable;
			if (version <= 0)
				return DriverVersionReading::Enough;
			return version < 45 || endsWith(value, "COMPAT") ? DriverVersionReading::ShortOfCoreProfile
															 : DriverVersionReading::Enough;
		}

		/// MESA_GLES_VERSION_OVERRIDE: a version pair without a suffix ("FC" or "COMPAT" at its end
		/// is a line of the driver's: OpenGL ES has neither). The drawing makes no OpenGL ES context.
		DriverVersionReading readGlesVersion(const char* value)
		{
			int version = 0;
			if (!readVersionPair(value, version) || endsWith(value, "FC") || endsWith(value, "COMPAT"))
				return DriverVersionReading::Unreadable;
			return DriverVersionReading::Enough;
		}

		/// MESA_GLSL_VERSION_OVERRIDE: "%u".
		DriverVersionReading readGlslVersion(const char* value)
		{
			unsigned version = 0;
			if (std::sscanf(value, "%u", &version) != 1)
				return DriverVersionReading::Unreadable;
			return version < 450 ? DriverVersionReading::ShortOfCoreProfile : DriverVersionReading::Enough;
		}

		bool isConfigurationBlank(char c)
		{
			return c != '\0' && std::strchr(" \f\n\r\t\v", c) != nullptr;
		}

		/// force_glsl_version, one of the driver's configuration options: an integer from 0 to 999
		/// written as the driver's option reader takes it (blanks around it; a sign; "0x" for hex
		/// and a leading 0 for octal, where the 0 alone, and "0x" alone, is 0; digits summed in a
		/// 32-bit int). Anything else, or a value outside that range, is a line of the driver's.
		/// 0 forces nothing; a version below 450 breaks the drawing's shaders.
		DriverVersionReading readForcedGlslVersion(const char* value)
		{
			const char* at = value;
			while (isConfigurationBlank(*at))
				++at;
			bool negative = false;
			if (*at == '-' || *at == '+')
				negative = *at++ == '-';
			unsigned radix = 10;
			bool digitFound = false;
			if (*at == '0')
			{
				digitFound = true;
				radix = (at[1] == 'x' || at[1] == 'X') ? 16 : 8;
				at += radix == 16 ? 2 : 1;
			}
			uint32_t result = 0;
			for (;; ++at)
			{
				unsigned digit = 0;
				if (*at >= '0' && *at <= '9')
					digit = unsigned(*at - '0');
				else if (radix == 16 && *at >= 'a' && *at <= 'f')
					digit = unsigned(*at - 'a' + 10);
				else if (radix == 16 && *at >= 'A' && *at <= 'F')
					digit = unsigned(*at - 'A' + 10);
				else
					break;
				if (digit >= radix)
					break;
				digitFound = true;
				result = result * radix + digit;
			}
			if (!digitFound)
				return DriverVersionReading::Unreadable;
			while (isConfigurationBlank(*at))
				++at;
			const int version = int(int32_t(negative ? 0u - result : result));
			if (*at != '\0' || version < 0 || version > 999)
				return DriverVersionReading::Unreadable;
			return version > 0 && version < 450 ? DriverVersionReading::ShortOfCoreProfile : DriverVersionReading::Enough;
		}

		constexpr DriverVersionSetting kSettings[] = {
			{"MESA_GL_VERSION_OVERRIDE", readGlVersion},
			{"MESA_GLES_VERSION_OVERRIDE", readGlesVersion},
			{"MESA_GLSL_VERSION_OVERRIDE", readGlslVersion},
			{"force_glsl_version", readForcedGlslVersion},
		};
	}

	std::span<const DriverVersionSetting> driverVersionSettings()
	{
		return kSettings;
	}
}
