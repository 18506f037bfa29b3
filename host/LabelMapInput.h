#pragma once
// Turns an image set read from a file into a label map: one channel, unsigned 8-bit, modality
// LABEL. Integer values 0..255 are kept; anything else is refused, so no label is silently lost.

#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::Host
{
	/// False (with the reason in `error`) when the set cannot be a label map.
	bool makeLabelMap(SharedImageSet& set, std::string& error);
}
