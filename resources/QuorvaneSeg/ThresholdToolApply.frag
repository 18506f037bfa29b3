// Threshold tool, apply pass: writes the active label where the image value lies in
// [u_low, u_high], the current label is not locked and the mask admits the texel; everywhere else
// the label stays. Built as an image program with GL::ImageProgram::genericSamplerDefine; it
// renders into a texture other than u_labelMap. A 32-bit integer image is read through the
// integer sampler IMAGE_SAMPLER and compared in IMAGE_VALUE (int or uint) with whole bounds; a
// float image is read as its floats' bits and compared on IMAGE_KEY, their places in the order of
// floats, so that no float operation can flush a subnormal value to zero.
#include "mask"
#ifndef IMAGE_SAMPLER
#define IMAGE_SAMPLER GENERIC_SAMPLER
#define IMAGE_VALUE float
#endif
#ifndef IMAGE_KEY
#define IMAGE_KEY(value) (value)
#endif
uniform IMAGE_SAMPLER u_image;
uniform GENERIC_SAMPLER u_labelMap;
uniform IMAGE_VALUE u_low;
uniform IMAGE_VALUE u_high;
uniform float u_label;
uniform uint u_preserveLabels[8];
out vec4 fragColor;

bool isLocked(uint label)
{
	return (u_preserveLabels[label >> 5u] & (1u << (label & 31u))) != 0u;
}

void main()
{
	IMAGE_VALUE value = IMAGE_KEY(texture(u_image, GENERIC_COORD(v_texCoord)).r);
	float current = texture(u_labelMap, GENERIC_COORD(v_texCoord)).r;
	uint label = uint(round(current * 255.0));
	bool inRange = value >= u_low && value <= u_high;
	fragColor = vec4(inRange && !isLocked(label) && mask(v_texCoord) ? u_label : current);
}
