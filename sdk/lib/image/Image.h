#pragma once
// Base of every image representation (CPU buffer, GPU texture): the descriptor and what can be
// asked of it without touching pixels.

#include "sdk/lib/image/ImageDescriptor.h"

namespace Quorvane
{
	class Image
	{
	public:
		explicit Image(const ImageDescriptor& descriptor);
		virtual ~Image();
		Image(const Image&) = default;
		Image& operator=(const Image&) = default;

		const ImageDescriptor& descriptor() const { return m_desc; }
		PixelType type() const { return m_desc.pixelType; }
		int width() const { return m_desc.width; }
		int height() const { return m_desc.height; }
		int slices() const { return m_desc.slices; }
		int channels() const { return m_desc.channels; }
		int dimension() const { return m_desc.dimension(); }
		Eigen::Vector3i dimensions() const { return m_desc.dimensions(); }
		const Eigen::Vector3d& spacing() const { return m_desc.spacing; }
		bool isMetric() const { return m_desc.isMetric; }
		double shift() const { return m_desc.shift; }
		double scale() const { return m_desc.scale; }

		void setSpacing(const Eigen::Vector3d& spacing, bool metric) { m_desc.setSpacing(spacing, metric); }
		void setShift(double shift) { m_desc.shift = shift; }
		void setScale(double scale) { m_desc.scale = scale; }

		/// Whether `other` covers the same pixel grid: equal dimensions always; with the flags also
		/// equal spacing (within 1e-6 relative), equal channel counts and equal metric flags.
		bool compatible(const Image& other, bool checkSpacing = true, bool checkChannels = false,
						bool checkMetric = false) const;
		/// The same test on two images; false when either is null.
		static bool compatible(const Image* a, const Image* b, bool checkSpacing = true, bool checkChannels = false,
							   bool checkMetric = false);

	protected:
		ImageDescriptor m_desc;
	};
}
