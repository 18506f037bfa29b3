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
		{{4, 5, true, "4.50"}, true},
		{{4, 4, true, "4.40"}, false},
		{{4, 4, true, "4.50"}, false},  // the shading language alone does not make 4.5
		{{4, 6, true, "4.60"}, true},
		{{5, 0, true, "5.00"}, true},
		{{3, 3, true, "3.30"}, false},
		{{4, 5, false, "4.50"}, false}, // a compatibility context
		{{4, 5, true, "4.40"}, false},  // a shading language held back
		{{4, 5, true, "1.10"}, false},
		{{4, 5, true, "4.50 - build 1"}, true},
		{{4, 5, true, ""}, false},      // none reported
		{{4, 5, true, "garbage"}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(offersCoreProfile(c.offer), c.enough)
			<< "OpenGL " << c.offer.major << "." << c.offer.minor << (c.offer.coreProfile ? " core" : "")
			<< ", shading language '" << c.offer.shadingLanguage << "'";
}
