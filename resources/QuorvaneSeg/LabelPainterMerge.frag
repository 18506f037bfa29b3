// Label painter, merge pass: where the stencil is set and the mask admits the voxel, an unlocked
// label becomes u_label (u_erase: 0); every other voxel keeps its label. Labels arrive as
// label / 255.
#include "mask"
#ifdef USE_2D
#define SAMPLER sampler2D
#define AT(p) ((p).xy)
#else
#define SAMPLER sampler3D
#define AT(p) (p)
#endif
uniform SAMPLER u_labelMap;
uniform SAMPLER u_stencil;
uniform float u_label;
uniform bool u_erase;
uniform uint u_preserveLabels[8];
out vec4 fragColor;

bool isLocked(uint label)
{
	return (u_preserveLabels[label >> 5u] & (1u << (label & 31u))) != 0u;
}

void main()
{
	float current = texture(u_labelMap, AT(v_texCoord)).r;
	uint label = uint(round(current * 255.0));
	bool painted = texture(u_stencil, AT(v_texCoord)).r >= 0.5 && mask(v_texCoord);
	fragColor = vec4(painted && !isLocked(label) ? (u_erase ? 0.0 : u_label) : current);
}
