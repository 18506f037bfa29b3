#pragma once
// Where a shader stage's code comes from: a resource of the resource system ("Repo/name.frag" or
// a bare name), or source text given directly.

#include <string>

namespace Quorvane::GL
{
	struct ShaderSource
	{
		/// A resource path; the usual way shaders are named.
		ShaderSource(const char* resourcePath)
			: value(resourcePath ? resourcePath : "")
		{
		}
		ShaderSource(std::string resourcePath)
			: value(std::move(resourcePath))
		{
		}
		static ShaderSource fromText(std::string text)
		{
			ShaderSource s(std::move(text));
			s.isText = true;
			return s;
		}

		/// A short name for messages: the resource path, or "<source text>".
		std::string label() const { return isText ? "<source text>" : value; }

		std::string value;
		bool isText = false;
	};
}
