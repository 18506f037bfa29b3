// Label outline overlay: a fragment inside a region of label v (not 0) is drawn in entry v of
// u_colormap (the last entry for larger values) when a voxel of another label, or the outside of
// the image, lies within u_widthPx screen pixels of it. Neighbouring screen pixels are reached in
// texture space through the steps per screen pixel, so the line keeps its width at every zoom.
in vec3 v_worldPosition;
out vec4 fragColor;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_labelsNearest;
#define AT(tc) (tc)
#else
uniform sampler2D u_labelsNearest;
#define AT(tc) ((tc).xy)
#endif
uniform vec3 u_labelsTexSize;
uniform sampler2D u_colormap;
uniform vec3 u_texCoordsPerFragmentX;
uniform vec3 u_texCoordsPerFragmentY;
uniform float u_widthPx;

int labelAt(vec3 tc)
{
#ifdef SLICE3D
	if (any(lessThan(tc, vec3(0.0))) || any(greaterThan(tc, vec3(1.0))))
		return 0;
#else
	if (any(lessThan(tc.xy, vec2(0.0))) || any(greaterThan(tc.xy, vec2(1.0))))
		return 0;
#endif
	return int(round(texture(u_labelsNearest, AT(tc)).r * 255.0));
}

void main()
{
	vec3 tc = (u_worldToTexture * vec4(v_worldPosition, 1.0)).xyz;
	int label = labelAt(tc);
	if (label == 0)
		discard;
	int reach = int(ceil(u_widthPx));
	bool border = false;
	for (int dy = -reach; dy <= reach && !border; ++dy)
		for (int dx = -reach; dx <= reach && !border; ++dx)
		{
			if (float(dx * dx + dy * dy) > u_widthPx * u_widthPx)
				continue;
			vec3 q = tc + float(dx) * u_texCoordsPerFragmentX + float(dy) * u_texCoordsPerFragmentY;
			border = labelAt(q) != label;
		}
	if (!border)
		discard;
	int last = textureSize(u_colormap, 0).x - 1;
	fragColor = texelFetch(u_colormap, ivec2(min(label, last), 0), 0);
}
