// Label painter, paint pass: the coverage of the tube around the segment from u_from to u_to
// (texel coordinates, voxel centres at i + 0.5). Distances are measured after scaling by
// u_spacingFactor, so the tube reaches u_radius / u_spacingFactor texels along each axis. Outside
// the tube and its margin of u_margin nothing is written; the painter blends with the maximum, so
// the target keeps its earlier content and every segment of a stroke adds its own tube.
// Written: red the coverage, green 1 (the voxel was evaluated), blue 1 inside the tube and 0 in
// the margin. The adaptive stroke smooths red and green over the margin as well, so that its
// smoothing sees every voxel it reaches; a one-channel target keeps the coverage (margin 0).
// With u_adaptiveness > 0 the coverage falls off with the difference between the intensity of the
// voxel and the reference intensity on the stroke (window/level normalised): at the nearest point
// of the segment with u_sampleOnPath, else at its start. Adaptiveness 1 tolerates almost no
// difference, small values a wide one.
#ifdef USE_2D
#define SAMPLER sampler2D
#define AT(p) ((p).xy)
#else
#define SAMPLER sampler3D
#define AT(p) (p)
#endif
uniform SAMPLER u_inputImage;
uniform vec3 u_from;
uniform vec3 u_to;
uniform float u_radius;
uniform float u_margin;
uniform vec3 u_spacingFactor;
uniform float u_adaptiveness;
uniform bool u_sampleOnPath;
uniform float u_window;
uniform float u_level;
out vec4 fragColor;

float intensity(vec3 texel)
{
	float value = texture(u_inputImage, AT(texel / vec3(u_targetSize))).r;
	return (value - u_level) / max(u_window, 1e-12) + 0.5;
}

void main()
{
	vec3 p = v_texCoord * vec3(u_targetSize);
	vec3 a = u_from;
	vec3 b = u_to;
#ifdef USE_2D
	p.z = 0.0;
	a.z = 0.0;
	b.z = 0.0;
#endif
	vec3 ab = (b - a) * u_spacingFactor;
	vec3 ap = (p - a) * u_spacingFactor;
	float length2 = dot(ab, ab);
	float t = length2 > 0.0 ? clamp(dot(ap, ab) / length2, 0.0, 1.0) : 0.0;
	float fromAxis = length(ap - t * ab);
	if (fromAxis > u_radius + u_margin)
		discard;
	float coverage = 1.0;
	if (u_adaptiveness > 0.0)
	{
		vec3 reference = u_sampleOnPath ? mix(a, b, t) : a;
		float difference = abs(intensity(p) - intensity(reference));
		float tolerance = 0.5 * (1.0 - u_adaptiveness) + 0.02;
		coverage = clamp(1.0 - difference / tolerance, 0.0, 1.0);
	}
	fragColor = vec4(coverage, 1.0, fromAxis <= u_radius ? 1.0 : 0.0, 1.0);
}
