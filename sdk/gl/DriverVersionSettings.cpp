#include "sdk/gl/DriverVersionSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quorvane::GL
{
	namespace
	{
		/// MESA_GL_VERSION_OVERRIDE: "%u.%u", optionally followed by "COMPAT" or "FC".
		DriverVersionReading readGlVersion(const char* value)
		{
			unsigned major = 0, minor = 0;
			int length = 0;
			if (std::sscanf(value, "%u.%u%n", &major, &minor, &length) < 2)
				return DriverVersionReading::Unreadable;
			const bool below = major < 4 || (major == 4 && minor < 5);
			return below || std::strstr(value + length, "COMPAT") ? DriverVersionReading::ShortOfCoreProfile
																  : DriverVersionReading::Enough;
		}

		/// MESA_GLES_VERSION_OVERRIDE: "%u.%u"; the drawing makes no OpenGL ES context.
		DriverVersionReading readGlesVersion(const char* value)
		{
			unsigned major = 0, minor = 0;
			return std::sscanf(value, "%u.%u", &major, &minor) == 2 ? DriverVersionReading::Enough
																	 : DriverVersionReading::Unreadable;
		}

		/// MESA_GLSL_VERSION_OVERRIDE: "%u".
		DriverVersionReading readGlslVersion(const char* value)
		{
			unsigned version = 0;
			if (std::sscanf(value, "%u", &version) != 1)
				return DriverVersionReading::Unreadable;
			return version < 450 ? DriverVersionReading::ShortOfCoreProfile : DriverVersionReading::Enough;
		}

		/// force_glsl_version, a configuration option: a whole integer in C notation with blanks
		/// after it; 0 forces nothing.
		DriverVersionReading readForcedGlslVersion(const char* value)
		{
			char* end = nullptr;
			const long version = std::strtol(value, &end, 0);
			if (end == value)
				return DriverVersionReading::Unreadable;
			while (*end == ' ' || *end == '\t')
				++end;
			if (*end != '\0')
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
