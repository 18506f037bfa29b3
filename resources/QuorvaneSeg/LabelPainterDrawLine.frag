// Label painter, core of a segment: writes u_value into the voxels the segment from u_from to
// u_to (texel coordinates, voxel centres at i + 0.5) passes through, on a grid of u_textureSize
// voxels; other voxels are not written. Works for 2D (one slice) and 3D grids alike.
uniform vec3 u_from;
uniform vec3 u_to;
uniform ivec3 u_textureSize;
uniform float u_value;
out vec4 fragColor;

void main()
{
	vec3 p = v_texCoord * vec3(u_textureSize);
	vec3 a = u_from;
	vec3 b = u_to;
	if (u_textureSize.z <= 1)
	{
		p.z = 0.0;
		a.z = 0.0;
		b.z = 0.0;
	}
	vec3 ab = b - a;
	float length2 = dot(ab, ab);
	float t = length2 > 0.0 ? clamp(dot(p - a, ab) / length2, 0.0, 1.0) : 0.0;
	vec3 d = abs(a + t * ab - p);
	if (max(d.x, max(d.y, d.z)) > 0.5)
		discard;
	fragColor = vec4(u_value);
}
