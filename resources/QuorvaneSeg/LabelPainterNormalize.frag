// Label painter, adaptive stroke: the smoothed coverage taken relative to the voxels the paint
// pass evaluated, inside the tube only. u_smoothed holds the smoothed (coverage, evaluated) pair,
// u_paint the unsmoothed paint (blue: inside the tube). Where every evaluated voxel is fully
// covered (an image without edges) the result is 1 up to the tube's surface and the image border.
#ifdef USE_2D
#define SAMPLER sampler2D
#define AT(p) ((p).xy)
#else
#define SAMPLER sampler3D
#define AT(p) (p)
#endif
uniform SAMPLER u_paint;
uniform SAMPLER u_smoothed;
out vec4 fragColor;

void main()
{
	bool tube = texture(u_paint, AT(v_texCoord)).b > 0.5;
	vec2 smoothed = texture(u_smoothed, AT(v_texCoord)).rg;
	fragColor = vec4(tube && smoothed.g > 0.0 ? smoothed.r / smoothed.g : 0.0);
}
