#pragma once
// Whether a mask can limit a pass over a frame. GPU programs sample a mask over the frame's
// texture coordinates, so a mask made for another grid would be stretched over the frame.

#include <Eigen/Core>

#include <string>

namespace Quorvane
{
	class Mask;
	class SharedImage;
}

namespace Quorvane::Seg
{
	/// A grid's size as the tools' messages give it: "WxHxD".
	std::string gridSizeText(const Eigen::Vector3i& size);

	/// True without a mask or when `mask` fits `frame`. Otherwise logs the error "The <maskName>
	/// (<mask size>) does not fit <frameName> (<frame size>): nothing is <action>" under
	/// `category` and returns false.
	bool maskFitsFrame(const Mask* mask, const SharedImage& frame, const std::string& maskName,
					   const std::string& frameName, const char* category, const char* action);
}
