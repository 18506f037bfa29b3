// Label fill overlay: every voxel of a non-zero label at the fragment's world position takes the
// colour of texel `label` of u_colors at u_opacity (times the colour's own alpha); label 0 and
// positions outside the label image leave the fragment untouched. SLICE3D: the labels are a
// volume cut by the slice plane.
in vec3 v_worldPosition;
out vec4 fragColor;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_labels;
#define AT(tc) (tc)
#else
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
	int label = int(round(texture(u_labels, AT(tc)).r * 255.0));
	if (label == 0)
		discard;
	int last = textureSize(u_colors, 0).x - 1;
	vec4 color = texelFetch(u_colors, ivec2(min(label, last), 0), 0);
	fragColor = vec4(color.rgb, color.a * u_opacity);
}
