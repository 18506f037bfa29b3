#include "sdk/gl/CoreProfileCheck.h"

#include <gtest/gtest.h>

using namespace Quorvane::GL;

// What a context reports of itself against the drawing's OpenGL 4.5 core profile and shading
// language 4.50: the version strings as drivers write them.
TEST(CoreProfileCheck, OffersTheDrawingsProfileFromVersion45CoreAndShadingLanguage450)
{
	struct Case
	{
		ContextOffer offer;
		bool enough;
	};
	const Case cases[] = {
		{{"4.5 (Core Profile) Mesa 24.0.5", "4.50", true}, true},
		{{"4.4 (Core Profile) Mesa 24.0.5", "4.40", true}, false},
		{{"4.4 (Core Profile) Mesa 24.0.5", "4.50", true}, false}, // the shading language alone does not make 4.5
		{{"4.6.0 NVIDIA 550.54", "4.60 NVIDIA", true}, true},      // a release number after the minor
		{{"5.0", "5.00", true}, true},
		{{"3.3 (Core Profile) Mesa 24.0.5", "3.30", true}, false},
		{{"4.5 (Compatibility Profile) Mesa 24.0.5", "4.50", false}, false},
		{{"4.5 (Core Profile) Mesa 24.0.5", "4.40", true}, false}, // a shading language held back
		{{"4.5 (Core Profile) Mesa 24.0.5", "1.10", true}, false},
		{{"4.5 (Core Profile) Mesa 24.0.5", "4.50 - build 1", true}, true},
		{{"4.10", "4.50", true}, true}, // a minor number of two digits
		{{"4.5", "", true}, false},     // none reported
		{{"", "4.50", true}, false},
		{{"garbage", "4.50", true}, false},
		{{"4.5", "garbage", true}, false},
		{{"-4.5", "4.50", true}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(offersCoreProfile(c.offer), c.enough)
			<< "OpenGL '" << c.offer.version << "'" << (c.offer.coreProfile ? " core" : "") << ", shading language '"
			<< c.offer.shadingLanguage << "'";
}
