#pragma once
// The software driver's settings of what its contexts offer (a version of OpenGL or of its
// shading language), each read as the driver reads it. The host takes out the ones the driver
// cannot read before the driver starts; the context refuses to start the driver under one that
// leaves its contexts short of what the drawing needs.

#include <span>

namespace Quorvane::GL
{
	/// What a setting's value means to the driver.
	enum class DriverVersionReading
	{
		Unreadable,         ///< The driver prints a line of its own for it (and mostly ignores it).
		ShortOfCoreProfile, ///< Its contexts would fall short of the OpenGL 4.5 core profile.
		Enough,             ///< Its contexts still offer the OpenGL 4.5 core profile.
	};

	struct DriverVersionSetting
	{
		const char* name;
		DriverVersionReading (*read)(const char* value);
	};

	/// Every such setting, in the order the driver reads them.
	std::span<const DriverVersionSetting> driverVersionSettings();
}
