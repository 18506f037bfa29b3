// Threshold tool, preview on the slice plane: fragments whose image value lies in
// [u_low, u_high], whose current label is not locked and which the mask admits are drawn in
// u_color; all others are left untouched. SLICE3D: the images are volumes cut by the plane. A
// 32-bit integer image is read through the integer sampler IMAGE_SAMPLER and compared in
// IMAGE_VALUE (int or uint) with whole bounds; a float image is read as its floats' bits and
// compared on IMAGE_KEY, their places in the order of floats, so that no float operation can
// flush a subnormal value to zero.
#include "mask"
in vec3 v_worldPosition;
out vec4 fragColor;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
#ifndef IMAGE_SAMPLER
#define IMAGE_SAMPLER sampler3D
#endif
uniform sampler3D u_labelMap;
#define AT(tc) (tc)
#else
#ifndef IMAGE_SAMPLER
#define IMAGE_SAMPLER sampler2D
#endif
uniform sampler2D u_labelMap;
#define AT(tc) ((tc).xy)
#endif
#ifndef IMAGE_VALUE
#define IMAGE_VALUE float
#endif
#ifndef IMAGE_KEY
#define IMAGE_KEY(value) (value)
#endif
uniform IMAGE_SAMPLER u_tex;
uniform IMAGE_VALUE u_low;
uniform IMAGE_VALUE u_high;
uniform vec4 u_color;
uniform uint u_preserveLabels[8];

bool isLocked(uint label)
{
	return (u_preserveLabels[label >> 5u] & (1u << (label & 31u))) != 0u;
}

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
	IMAGE_VALUE value = IMAGE_KEY(texture(u_tex, AT(tc)).r);
	uint label = uint(round(texture(u_labelMap, AT(tc)).r * 255.0));
	if (value < u_low || value > u_high || isLocked(label) || !mask(tc))
		discard;
	fragColor = u_color;
}
