#pragma once
// Sampling state (filter, wrap mode, border colour) bound beside a texture to a texture unit.

#include <Eigen/Core>

namespace Quorvane::GL
{
	class Sampler
	{
	public:
		/// `filter` GL_NEAREST (9728) or GL_LINEAR (9729) for both minification and magnification;
		/// `wrap` for all three axes, e.g. GL_CLAMP_TO_BORDER (33069) or GL_CLAMP_TO_EDGE (33071).
		explicit Sampler(unsigned int filter = 9729, unsigned int wrap = 33071,
						 const Eigen::Vector4f& borderColor = Eigen::Vector4f::Zero());
		~Sampler();
		Sampler(const Sampler&) = delete;
		Sampler& operator=(const Sampler&) = delete;

		unsigned int id() const { return m_id; }
		void setFilter(unsigned int minFilter, unsigned int magFilter);
		void setFilter(unsigned int filter) { setFilter(filter, filter); }
		void setWrap(unsigned int wrap);
		void setBorderColor(const Eigen::Vector4f& color);

	private:
		unsigned int m_id = 0;
	};
}
