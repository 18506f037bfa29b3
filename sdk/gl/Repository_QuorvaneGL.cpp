#include "sdk/gl/Repository_QuorvaneGL.h"

namespace Quorvane::GL
{
	namespace
	{
		// Lines and overlays: attribute 0 is the position drawn (model transform already folded
		// into the view matrix), attribute 1 the world position handed on to the fragment stage,
		// attribute 2 an optional per-vertex value.
		constexpr std::string_view fixedFunctionVert = R"(#version 450 core
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_worldPosition;
layout(location = 2) in float in_value;
uniform mat4 u_projectionMatrix;
uniform mat4 u_viewMatrix;
out vec3 v_worldPosition;
out float v_value;
void main()
{
	v_worldPosition = in_worldPosition;
	v_value = in_value;
	gl_Position = u_projectionMatrix * u_viewMatrix * vec4(in_position, 1.0);
}
)";

		constexpr std::string_view fixedFunctionFrag = R"(#version 450 core
uniform vec4 u_color;
out vec4 fragColor;
void main()
{
	fragColor = u_color;
}
)";

		/// Registered for the lifetime of the library.
		Repository_QuorvaneGL g_repository;
	}

	Repository_QuorvaneGL::Repository_QuorvaneGL()
		: m_sources{{"FixedFunctionPipeline.vert", fixedFunctionVert}, {"FixedFunctionPipeline.frag", fixedFunctionFrag}}
	{
		Resource::addRepository(this);
	}

	bool Repository_QuorvaneGL::contains(std::string_view name) const
	{
		return m_sources.find(name) != m_sources.end();
	}

	std::optional<ByteBuffer> Repository_QuorvaneGL::query(std::string_view name) const
	{
		auto it = m_sources.find(name);
		if (it == m_sources.end())
			return std::nullopt;
		return ByteBuffer::copyFrom(it->second.data(), it->second.size());
	}
}
