// Label painter, threshold pass: 1 where the stencil reaches u_threshold and, with u_sliceOnly,
// the voxel centre lies within u_halfThickness of the plane through u_slicePoint with normal
// u_sliceNormal (world coordinates through u_textureToWorld); 0 elsewhere.
#ifdef USE_2D
#define SAMPLER sampler2D
#define AT(p) ((p).xy)
#else
#define SAMPLER sampler3D
#define AT(p) (p)
#endif
uniform SAMPLER u_stencil;
uniform float u_threshold;
uniform bool u_sliceOnly;
uniform mat4 u_textureToWorld;
uniform vec3 u_sliceNormal;
uniform vec3 u_slicePoint;
uniform float u_halfThickness;
out vec4 fragColor;

void main()
{
	bool on = texture(u_stencil, AT(v_texCoord)).r >= u_threshold;
	if (on && u_sliceOnly)
	{
		vec3 world = (u_textureToWorld * vec4(v_texCoord, 1.0)).xyz;
		on = abs(dot(world - u_slicePoint, u_sliceNormal)) <= u_halfThickness;
	}
	fragColor = vec4(on ? 1.0 : 0.0);
}
