#pragma once
// Whether an OpenGL context offers what the drawing needs: the OpenGL 4.5 core profile and its
// shading language 4.50, as the context reports them once it is made.

#include <string>

namespace Quorvane::GL
{
	/// What a context reports of itself.
	struct ContextOffer
	{
		int major = 0;               ///< GL_MAJOR_VERSION
		int minor = 0;               ///< GL_MINOR_VERSION
		bool coreProfile = false;    ///< GL_CONTEXT_CORE_PROFILE_BIT in GL_CONTEXT_PROFILE_MASK
		std::string shadingLanguage; ///< GL_SHADING_LANGUAGE_VERSION ("4.50 …")
	};

	/// Whether `offer` is at least OpenGL 4.5 in the core profile with shading language 4.50.
	bool offersCoreProfile(const ContextOffer& offer);
}
