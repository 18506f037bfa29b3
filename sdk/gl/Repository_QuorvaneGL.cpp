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

		// One slice of an image on the slice rectangle: texture coordinates from the world
		// position; grey values (or per-channel colours) by window and level in normalised units,
		// or label colours from a 256-entry table. Outside the image nothing is written.
		// Defines: SAMPLER_TYPE, VALUE_TYPE, IMAGE_3D, CHANNELS, LABEL_LUT.
		constexpr std::string_view sliceImageFrag = R"(#version 450 core
in vec3 v_worldPosition;
out vec4 fragColor;
uniform mat4 u_worldToTexture;
uniform SAMPLER_TYPE u_image;
uniform float u_low;
uniform float u_gain;
uniform float u_opacity;
#ifdef LABEL_LUT
uniform sampler2D u_lut;
uniform float u_labelScale;
#endif
void main()
{
	vec3 tc = (u_worldToTexture * vec4(v_worldPosition, 1.0)).xyz;
#ifdef IMAGE_3D
	if (any(lessThan(tc, vec3(0.0))) || any(greaterThan(tc, vec3(1.0))))
		discard;
	vec4 v = vec4(texture(u_image, tc));
	// Linear filtering next to a NaN or an infinity gives no value (0 x inf): the nearest voxel's own.
	if (any(isnan(v)) || any(isinf(v)))
	{
		ivec3 size = textureSize(u_image, 0);
		v = vec4(texelFetch(u_image, clamp(ivec3(floor(tc * vec3(size))), ivec3(0), size - 1), 0));
	}
#else
	if (any(lessThan(tc.xy, vec2(0.0))) || any(greaterThan(tc.xy, vec2(1.0))))
		discard;
	vec4 v = vec4(texture(u_image, tc.xy));
	if (any(isnan(v)) || any(isinf(v)))
	{
		ivec2 size = textureSize(u_image, 0);
		v = vec4(texelFetch(u_image, clamp(ivec2(floor(tc.xy * vec2(size))), ivec2(0), size - 1), 0));
	}
#endif
#ifdef LABEL_LUT
	int label = clamp(int(round(v.r * u_labelScale)), 0, 255);
	vec4 c = texelFetch(u_lut, ivec2(label, 0), 0);
	if (c.a <= 0.0)
		discard;
	fragColor = vec4(c.rgb, c.a * u_opacity);
#else
	// Infinite true values go to the window's ends; NaN is drawn as the window's bottom.
	vec4 g = clamp((v - u_low) * u_gain, 0.0, 1.0);
	g = mix(g, vec4(0.0), isnan(v));
#if CHANNELS == 1
	fragColor = vec4(g.rrr, u_opacity);
#elif CHANNELS == 2
	fragColor = vec4(g.rg, 0.0, u_opacity);
#elif CHANNELS == 3
	fragColor = vec4(g.rgb, u_opacity);
#else
	fragColor = vec4(g.rgb, v.a * u_opacity);
#endif
#endif
}
)";

		// Lit surfaces: attribute 0 the position, attribute 1 the normal (object coordinates).
		// Lighting happens in view space with a headlight along the viewing direction.
		constexpr std::string_view meshVert = R"(#version 450 core
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
uniform mat4 u_projectionMatrix;
uniform mat4 u_modelViewMatrix;
uniform mat3 u_normalMatrix;
out vec3 v_normal;
void main()
{
	v_normal = u_normalMatrix * in_normal;
	gl_Position = u_projectionMatrix * u_modelViewMatrix * vec4(in_position, 1.0);
}
)";

		// Phong shading with the front material on front faces and the back material on back
		// faces (whose normals are turned towards the viewer).
		constexpr std::string_view meshFrag = R"(#version 450 core
in vec3 v_normal;
out vec4 fragColor;
struct Material
{
	vec3 ambient;
	vec3 diffuse;
	vec3 specular;
	float shininess;
};
uniform Material u_front;
uniform Material u_back;
uniform float u_alpha;
void main()
{
	Material m = gl_FrontFacing ? u_front : u_back;
	vec3 n = normalize(gl_FrontFacing ? v_normal : -v_normal);
	const vec3 light = vec3(0.0, 0.0, 1.0);
	float diffuse = max(dot(n, light), 0.0);
	float specular = diffuse > 0.0 ? pow(max(dot(n, light), 0.0), m.shininess) : 0.0;
	vec3 c = 0.2 * m.ambient + diffuse * m.diffuse + specular * m.specular;
	fragColor = vec4(clamp(c, 0.0, 1.0), u_alpha);
}
)";

		// Volume ray casting of a label map: one full-screen triangle; each pixel's ray (from the
		// inverse projection-view matrix) is clipped to the volume's texture box and marched at half
		// a voxel per step; the first voxel whose label is shown in the colour table gives the colour,
		// shaded by depth, and the depth of the hit.
		constexpr std::string_view volumeRayCastVert = R"(#version 450 core
out vec2 v_ndc;
void main()
{
	vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
	v_ndc = p;
	gl_Position = vec4(p, 0.0, 1.0);
}
)";

		constexpr std::string_view volumeRayCastFrag = R"(#version 450 core
in vec2 v_ndc;
out vec4 fragColor;
uniform mat4 u_inverseProjectionView;
uniform mat4 u_projectionView;
uniform mat4 u_worldToTexture;
uniform mat4 u_textureToWorld;
uniform sampler3D u_volume;
uniform sampler2D u_lut;
uniform float u_labelScale;
uniform vec3 u_size;
void main()
{
	vec4 nearWorld = u_inverseProjectionView * vec4(v_ndc, -1.0, 1.0);
	vec4 farWorld = u_inverseProjectionView * vec4(v_ndc, 1.0, 1.0);
	vec3 a = (u_worldToTexture * vec4(nearWorld.xyz / nearWorld.w, 1.0)).xyz;
	vec3 b = (u_worldToTexture * vec4(farWorld.xyz / farWorld.w, 1.0)).xyz;
	vec3 d = b - a;
	vec3 safe = mix(d, vec3(1e-20), lessThan(abs(d), vec3(1e-20)));
	vec3 t0 = -a / safe;
	vec3 t1 = (vec3(1.0) - a) / safe;
	vec3 lo = min(t0, t1);
	vec3 hi = max(t0, t1);
	float tNear = max(max(lo.x, lo.y), max(lo.z, 0.0));
	float tFar = min(min(hi.x, hi.y), min(hi.z, 1.0));
	if (tNear >= tFar)
		discard;
	float voxels = length(d * u_size) * (tFar - tNear);
	int steps = clamp(int(ceil(2.0 * voxels)) + 1, 1, 4096);
	for (int i = 0; i < steps; ++i)
	{
		float t = tNear + (tFar - tNear) * (float(i) + 0.5) / float(steps);
		vec3 p = a + d * t;
		int label = clamp(int(round(texture(u_volume, p).r * u_labelScale)), 0, 255);
		if (label == 0)
			continue;
		vec4 c = texelFetch(u_lut, ivec2(label, 0), 0);
		if (c.a <= 0.0)
			continue;
		vec4 clip = u_projectionView * (u_textureToWorld * vec4(p, 1.0));
		float depth = clamp(0.5 * clip.z / clip.w + 0.5, 0.0, 1.0);
		gl_FragDepth = depth;
		fragColor = vec4(c.rgb * (1.0 - 0.5 * depth), 1.0);
		return;
	}
	discard;
}
)";

		/// Registered for the lifetime of the library.
		Repository_QuorvaneGL g_repository;
	}

	Repository_QuorvaneGL::Repository_QuorvaneGL()
		: m_sources{{"FixedFunctionPipeline.vert", fixedFunctionVert}, {"FixedFunctionPipeline.frag", fixedFunctionFrag},
				{"SliceImage.frag", sliceImageFrag}, {"Mesh.vert", meshVert}, {"Mesh.frag", meshFrag},
				{"VolumeRayCast.vert", volumeRayCastVert}, {"VolumeRayCast.frag", volumeRayCastFrag}}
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
