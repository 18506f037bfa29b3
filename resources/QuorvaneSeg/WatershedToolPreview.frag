// Watershed tool preview on the slice plane: where the flooded label of u_preview differs from
// the label map's current value (u_labels) and the mask admits the position, the fragment takes
// that label's entry of u_colors at u_opacity (times the entry's alpha). Label 0, unchanged
// voxels and positions outside the image leave the fragment untouched. SLICE3D: the textures are
// volumes cut by the plane.
#include "mask"
in vec3 v_worldPosition;
out vec4 fragColor;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_preview;
uniform sampler3D u_labels;
#define AT(tc) (tc)
#else
uniform sampler2D u_preview;
uniform sampler2D u_labels;
#define AT(tc) ((tc).xy)
#endif
uniform sampler2D u_colors;
uniform float u_opacity;

void main()
{
	vec3 tc = (u_worldToTexture * vec4(v_worldPosition, 1.0)).xyz;
#ifdef SLICE3D
	if (any(lessThan(tc, vec3(0.0))) || any(greaterThan(tc, vec3(1.0))))
		discard;
#else
	if (any(lessThan(tc.xy, vec2(0.0))) || any(greaterThan(tc.xy, vec2(1.0))))
		discard;
#endif
	int flooded = int(round(texture(u_preview, AT(tc)).r * 255.0));
	int current = int(round(texture(u_labels, AT(tc)).r * 255.0));
	if (flooded == 0 || flooded == current || !mask(tc))
		discard;
	int last = textureSize(u_colors, 0).x - 1;
	vec4 color = texelFetch(u_colors, ivec2(min(flooded, last), 0), 0);
	fragColor = vec4(color.rgb, color.a * u_opacity);
}
