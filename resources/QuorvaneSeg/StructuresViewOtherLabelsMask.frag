// Structures view, mask of the other structures: one pass per label map. A texel of the result
// whose input label (sampled at the result texel's position, mapped by u_refToInput) is one of
// u_activeLabels becomes 0. The first pass writes every texel, the others 1/255 (value 1); later
// passes leave the texels they do not mark as earlier passes wrote them.
uniform GENERIC_SAMPLER u_input;
uniform int u_numLabels;
uniform int u_activeLabels[255];
uniform mat4 u_refToInput;
uniform bool u_firstPass;
out vec4 fragColor;

void main()
{
	vec4 inputCoord = u_refToInput * vec4(v_texCoord, 1.0);
	bool inside = all(greaterThanEqual(inputCoord.xyz, vec3(0.0))) && all(lessThanEqual(inputCoord.xyz, vec3(1.0)));
	int label = inside ? int(round(texture(u_input, GENERIC_COORD(inputCoord.xyz)).r * 255.0)) : 0;
	bool covered = false;
	for (int i = 0; i < u_numLabels; ++i)
		covered = covered || (label != 0 && label == u_activeLabels[i]);
	if (covered)
		fragColor = vec4(0.0);
	else if (u_firstPass)
		fragColor = vec4(1.0 / 255.0);
	else
		discard;
}
