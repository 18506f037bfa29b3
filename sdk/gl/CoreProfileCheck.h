#pragma once
// Whether an OpenGL context offers what the drawing needs: the OpenGL 4.5 core profile and its
// shading language 4.50, as the context reports them once it is made.

#include <string>

namespace Quorvane::GL
{
	/// What a context reports of itself.
	struct ContextOffer
	{
		std::string version;         ///< GL_VERSION ("4.5 (Core Profile) …")
		std::string shadingLanguage; ///< GL_SHADING_LANGUAGE_VERSION ("4.50 …")
		bool coreProfile = false;    ///< GL_CONTEXT_CORE_PROFILE_BIT in GL_CONTEXT_PROFILE_MASK
	};

	/// Whether `offer` is at least OpenGL 4.5 in the core profile with shading language 4.50.
	bool offersCoreProfile(const ContextOffer& offer);
}
