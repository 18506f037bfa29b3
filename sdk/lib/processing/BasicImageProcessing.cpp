/*
 * Crops, resamples or thresholds the frames of an image set. compute picks crop, resample or
 * threshold by m_mode; these are static, read no members and return a new frame or null, so other
 * code can call them directly. A frame's matrix maps world to image coordinates, whose origin is
 * the middle of the frame: crop has to correct the matrix when the margins differ, while resample
 * and threshold copy it. Settings from the setters or from configure take effect at the next
 * compute.
 */
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/core/ParallelSize.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>

#include <climits>
#include <cmath>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		// Linear interpolation weights along one axis for a continuous pixel position; positions
		// outside the frame take the border voxel.
		struct AxisSample
		{
			int i0 = 0;
			int i1 = 0;
			double w1 = 0.0;
		};

		std::vector<AxisSample> axisSamples(int newSize, double newSpacing, int oldSize, double oldSpacing)
		{
			std::vector<AxisSample> samples(static_cast<size_t>(newSize));
			for (int k = 0; k < newSize; ++k)
			{
				// Positions are measured from the middle of the frame, which both grids share.
				// Going from 2 voxels of spacing 2 to 4 voxels of spacing 1, k = 1 lies at -0.5,
				// which is old position -0.25 + 0.5 = 0.25, so i0 = 0, i1 = 1 and w1 = 0.25.
				const double image = (k - (newSize - 1) / 2.0) * newSpacing;
				double p = image / oldSpacing + (oldSize - 1) / 2.0;
				// The outer half of a border voxel has no neighbour to blend with: in the same
				// example k = 0 gives -0.25 and becomes 0.
				p = std::clamp(p, 0.0, double(oldSize - 1));
				AxisSample& s = samples[size_t(k)];
				s.i0 = int(std::floor(p));
				// At the last voxel, or on an axis of one voxel, i0 + 1 would fall outside; i1
				// then equals i0 and w1 is 0.
				s.i1 = std::min(s.i0 + 1, oldSize - 1);
				s.w1 = p - s.i0;
			}
			return samples;
		}

		template <typename T>
		void resampleTyped(const TypedImage<T>& in, TypedImage<T>& out)
		{
			const Eigen::Vector3i n = out.dimensions();
			const Eigen::Vector3i o = in.dimensions();
			const int c = in.channels();
			const auto sx = axisSamples(n.x(), out.spacing().x(), o.x(), in.spacing().x());
			const auto sy = axisSamples(n.y(), out.spacing().y(), o.y(), in.spacing().y());
			const auto sz = axisSamples(n.z(), out.spacing().z(), o.z(), in.spacing().z());
#pragma omp parallel for schedule(static) if ((long long)n.prod() * c >= kParallelElements)
			for (int z = 0; z < n.z(); ++z)
				for (int y = 0; y < n.y(); ++y)
					for (int x = 0; x < n.x(); ++x)
						for (int ch = 0; ch < c; ++ch)
						{
							const AxisSample &ax = sx[size_t(x)], &ay = sy[size_t(y)], &az = sz[size_t(z)];
							auto v = [&](int i, int j, int k) { return double(in.at(i, j, k, ch)); };
							// Blends eight voxels along x, then y, then z. The first digit of c00
							// to c11 selects the y neighbour, the second the z neighbour.
							const double c00 = v(ax.i0, ay.i0, az.i0) * (1 - ax.w1) + v(ax.i1, ay.i0, az.i0) * ax.w1;
							const double c10 = v(ax.i0, ay.i1, az.i0) * (1 - ax.w1) + v(ax.i1, ay.i1, az.i0) * ax.w1;
							const double c01 = v(ax.i0, ay.i0, az.i1) * (1 - ax.w1) + v(ax.i1, ay.i0, az.i1) * ax.w1;
							const double c11 = v(ax.i0, ay.i1, az.i1) * (1 - ax.w1) + v(ax.i1, ay.i1, az.i1) * ax.w1;
							const double c0 = c00 * (1 - ay.w1) + c10 * ay.w1;
							const double c1 = c01 * (1 - ay.w1) + c11 * ay.w1;
							out.at(x, y, z, ch) = TypedImage<T>::convert(c0 * (1 - az.w1) + c1 * az.w1);
						}
		}
	}

	BasicImageProcessing::BasicImageProcessing(SharedImageSet* images, int mode)
		: m_images(images)
		, m_mode(mode)
	{
	}

	bool BasicImageProcessing::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (data.size() != 1 || sets.size() != 1 || sets[0]->empty())
			return false;
		if (algorithm)
			*algorithm = new BasicImageProcessing(sets[0], RangeThreshold);
		return true;
	}

	void BasicImageProcessing::configure(const Properties* properties)
	{
		Algorithm::configure(properties);
		if (!properties)
			return;
		// Crop margins and target spacing have no key: they keep their defaults, no margin and
		// spacing 1, unless setCropParams or setResampling is called.
		properties->param("mode", m_mode);
		properties->param("createNew", m_createNew);
		properties->param("insideInterval", m_inside);
		properties->param("lowerThreshold", m_lower);
		properties->param("upperThreshold", m_upper);
	}

	void BasicImageProcessing::configuration(Properties* properties) const
	{
		Algorithm::configuration(properties);
		if (!properties)
			return;
		properties->setParam("mode", m_mode);
		properties->setParam("createNew", m_createNew);
		properties->setParam("insideInterval", m_inside);
		properties->setParam("lowerThreshold", m_lower);
		properties->setParam("upperThreshold", m_upper);
	}

	void BasicImageProcessing::setRangeThresholdParams(bool inside, double lower, double upper)
	{
		m_inside = inside;
		m_lower = lower;
		m_upper = upper;
	}

	std::unique_ptr<SharedImage> BasicImageProcessing::threshold(const SharedImage& frame, bool inside, double lower,
																 double upper)
	{
		const MemImage* in = frame.mem();
		if (!in)
			return nullptr;
		// A fresh descriptor rather than a copy, so that the 0 and 1 of the mask do not inherit
		// the value mapping of the source; the spacing therefore has to be carried over
		// explicitly.
		ImageDescriptor desc(PixelType::UByte, in->dimensions(), 1);
		desc.setSpacing(in->spacing(), in->isMetric());
		auto out = TypedImage<unsigned char>::create(desc);
		if (!out)
			return nullptr;
		const ImageDescriptor source = in->descriptor();
		const int channels = source.channels;
		const long long n = (long long)desc.size();
		unsigned char* result = out->pointer();
		Utils::typeSwitch(source.pixelType, [&]<typename T>() {
			const T* data = static_cast<const TypedImage<T>&>(*in).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long i = 0; i < n; ++i)
			{
				const double v = source.storageToOriginal(double(data[size_t(i) * size_t(channels)]));
				const bool within = v >= lower && v <= upper;
				// With bounds 10 and 20, the value 20 gives 1 when `inside` is true and 0 when it
				// is false. NaN fails both comparisons and so counts as outside the interval.
				result[i] = within == inside ? 1 : 0;
			}
		});
		auto frameOut = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
		frameOut->setMatrix(frame.matrix());
		return frameOut;
	}

	void BasicImageProcessing::setCropParams(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		m_lowerCrop = lower;
		m_upperCrop = upper;
	}

	void BasicImageProcessing::setResampling(double spacingX, double spacingY, double spacingZ)
	{
		m_spacing = Eigen::Vector3d(spacingX, spacingY, spacingZ);
	}

	std::unique_ptr<SharedImage> BasicImageProcessing::crop(const SharedImage& frame, const Eigen::Vector3i& lower,
															const Eigen::Vector3i& upper)
	{
		const MemImage* in = frame.mem();
		if (!in)
			return nullptr;
		const Eigen::Vector3i d = in->dimensions();
		const Eigen::Vector3i size = d - lower - upper;
		// Rejects negative margins as well as margins that leave nothing: 10 voxels less 6 and 4
		// give size 0.
		if ((lower.array() < 0).any() || (upper.array() < 0).any() || (size.array() < 1).any())
			return nullptr;
		ImageDescriptor desc = in->descriptor();
		desc.setDimensions(size);
		std::unique_ptr<MemImage> out = MemImage::create(desc);
		if (!out)
			return nullptr;
		const size_t pixelBytes = desc.typeSize() * size_t(desc.channels);
		const size_t rowBytes = pixelBytes * size_t(size.x());
		const auto* src = static_cast<const unsigned char*>(in->pointer());
		auto* dst = static_cast<unsigned char*>(out->pointer());
		// A kept row is contiguous in both images, while the removed margins separate the rows of
		// the input, so rows are copied one at a time.
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				std::memcpy(dst + out->index(0, y, z) * desc.typeSize(),
							src + in->index(lower.x(), y + lower.y(), z + lower.z()) * desc.typeSize(), rowBytes);

		// The image coordinates of the kept voxels move by half the difference of the removed
		// margins; the matrix moves with them so their world positions stay.
		const Eigen::Vector3d shift = (lower - upper).cast<double>().cwiseProduct(in->spacing()) / 2.0;
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
		// With 10 voxels of spacing 2 and 4 removed at the low side only, shift is 4: old voxel 4
		// was at -1 and is now voxel 0 at -5. The translation stands on the left because it acts
		// on image coordinates, after the world point has been mapped.
		result->setMatrix(Eigen::Affine3d(Eigen::Translation3d(-shift)).matrix() * frame.matrix());
		return result;
	}

	std::unique_ptr<SharedImage> BasicImageProcessing::resample(const SharedImage& frame, const Eigen::Vector3d& spacing)
	{
		const MemImage* in = frame.mem();
		if (!in || !spacing.allFinite() || (spacing.array() <= 0.0).any())
			return nullptr;
		Eigen::Vector3i size;
		for (int a = 0; a < 3; ++a)
		{
			// Keeps the extent to the nearest whole voxel: 10 voxels of spacing 1 resampled to
			// spacing 3 become 3 voxels, covering 9.
			const double n = std::round(in->dimensions()[a] * in->spacing()[a] / spacing[a]);
			// The negated comparison rejects NaN too, and it has to come before the cast, which is
			// undefined for values beyond int.
			if (!(n < double(INT_MAX)))
				return nullptr;
			// A spacing more than twice the extent rounds to 0 voxels; one is kept.
			size[a] = std::max(1, int(n));
		}
		ImageDescriptor desc = in->descriptor();
		desc.setDimensions(size);
		desc.spacing = spacing;
		std::unique_ptr<MemImage> out = MemImage::create(desc);
		if (!out)
			return nullptr;
		Utils::typeSwitch(desc.pixelType,
						  [&]<typename T>()
						  { resampleTyped(static_cast<const TypedImage<T>&>(*in), static_cast<TypedImage<T>&>(*out)); });
		// Both grids are centred on the frame, so the matrix stays as it is.
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
		result->setMatrix(frame.matrix());
		return result;
	}

	void BasicImageProcessing::compute()
	{
		m_output.reset();
		if (!m_images || m_images->empty())
		{
			QV_LOG(Log::Error, "BasicImageProcessing", "No image to process");
			setStatus(IncompleteInput);
			return;
		}
		// The constructor and the key accept any int as mode; without this test the choice in the
		// loop would fall through to thresholding.
		if (m_mode != Crop && m_mode != Resampling && m_mode != RangeThreshold)
		{
			QV_LOG(Log::Error, "BasicImageProcessing", "Unknown processing mode " + std::to_string(m_mode));
			setStatus(InvalidInput);
			return;
		}
		// Every frame is processed before any is replaced, so a failure leaves the set unchanged.
		std::vector<std::shared_ptr<SharedImage>> results;
		for (int i = 0; i < m_images->size(); ++i)
		{
			const SharedImage* frame = m_images->get(i);
			std::unique_ptr<SharedImage> processed =
				m_mode == Crop		 ? crop(*frame, m_lowerCrop, m_upperCrop)
				: m_mode == Resampling ? resample(*frame, m_spacing)
									   : threshold(*frame, m_inside, m_lower, m_upper);
			if (!processed)
			{
				QV_LOG(Log::Error, "BasicImageProcessing",
					   m_mode == Crop		  ? "The crop box does not fit frame " + std::to_string(i)
					   : m_mode == Resampling ? "Frame " + std::to_string(i) + " cannot be resampled to the requested spacing"
											  : "Frame " + std::to_string(i) + " cannot be thresholded");
				setStatus(InvalidInput);
				return;
			}
			results.push_back(std::move(processed));
		}
		if (m_createNew)
		{
			m_output = m_images->clone(SharedImageSet::NoFrames);
			for (auto& frame : results)
				m_output->add(frame);
		}
		else
		{
			for (int i = 0; i < int(results.size()); ++i)
				m_images->replace(i, results[size_t(i)]);
		}
		setStatus(Success);
	}

	OwningDataList BasicImageProcessing::takeOutput()
	{
		// Leaves m_output null, as it also is after an in-place or failed run.
		return OwningDataList(std::move(m_output));
	}
}
