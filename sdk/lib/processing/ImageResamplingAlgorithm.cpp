/*
 * Resampling works backwards: for each target voxel the code finds the matching position in the
 * input and reads the value there. compute asks targetGrid for the grid and matrix of a frame,
 * hands both to resampleOnto, and puts the finished frames into a new set or the input.
 * resampleOnto derives the matrix from target to input pixels, and resampleTyped walks the target
 * with it, summing what addSample finds. The default mode needs a reference set, so without one a
 * setter has to choose the target before compute.
 */
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace Quorvane
{
	namespace ImageResamplingDetail
	{
		// Value of every channel of `in` at the continuous pixel position `p` added to `sum`;
		// positions outside the frame's extent add nothing (stored 0).
		template <typename T>
		void addSample(const TypedImage<T>& in, const Eigen::Vector3d& p, bool linear, double* sum)
		{
			const Eigen::Vector3i d = in.dimensions();
			// The negated test rejects NaN positions too. The limits are the outer faces of the
			// border voxels: 4 voxels span -0.5 to 3.5.
			for (int a = 0; a < 3; ++a)
				if (!(p[a] >= -0.5 && p[a] <= d[a] - 0.5))
					return;
			const int channels = in.channels();
			if (!linear)
			{
				int i[3];
				// The clamp matters on the far face: with 4 voxels, position 3.5 gives floor(4.0)
				// = 4, which is brought back to 3.
				for (int a = 0; a < 3; ++a)
					i[a] = std::clamp(int(std::floor(p[a] + 0.5)), 0, d[a] - 1);
				for (int c = 0; c < channels; ++c)
					sum[c] += double(in.at(i[0], i[1], i[2], c));
				return;
			}
			int lo[3], hi[3];
			double t[3];
			for (int a = 0; a < 3; ++a)
			{
				// Pulling the position back to the outermost voxel centres holds the border value
				// over the outer half voxel and keeps both neighbours in range. For 4 voxels,
				// position 2.25 gives lo 2, hi 3 and t 0.25; position 3.4 becomes 3, where lo and
				// hi coincide.
				const double s = std::clamp(p[a], 0.0, double(d[a] - 1));
				lo[a] = int(std::floor(s));
				hi[a] = std::min(lo[a] + 1, d[a] - 1);
				t[a] = s - lo[a];
			}
			for (int corner = 0; corner < 8; ++corner)
			{
				const double w = (corner & 1 ? t[0] : 1 - t[0]) * (corner & 2 ? t[1] : 1 - t[1]) *
								 (corner & 4 ? t[2] : 1 - t[2]);
				// Skipping also keeps a NaN or infinite voxel without weight from turning the sum
				// into NaN.
				if (w == 0.0)
					continue;
				const int x = corner & 1 ? hi[0] : lo[0], y = corner & 2 ? hi[1] : lo[1], z = corner & 4 ? hi[2] : lo[2];
				for (int c = 0; c < channels; ++c)
					sum[c] += w * double(in.at(x, y, z, c));
			}
		}

		template <typename T>
		void resampleTyped(const TypedImage<T>& in, TypedImage<T>& out, const Eigen::Matrix4d& outToIn, bool linear,
						   bool average)
		{
			const Eigen::Vector3i n = out.dimensions();
			const int channels = in.channels();
			// Column a is the displacement in input pixels for one step along target axis a.
			const Eigen::Matrix3d step = outToIn.topLeftCorner<3, 3>();
			// Sub-samples per target axis: as many as input voxels fit along the target voxel's
			// edge, so that an average covers the target voxel's extent.
			Eigen::Vector3i k = Eigen::Vector3i::Ones();
			// The tolerance keeps rounding noise from adding a sample: a step of 2.0000001 pixels
			// gives 2 samples, one of 2.5 gives 3. The cap of 16 per axis bounds the cost of
			// strong reductions.
			if (average)
				for (int a = 0; a < 3; ++a)
					if (n[a] > 1 || in.dimensions()[a] > 1)
						k[a] = std::clamp(int(std::ceil(step.col(a).norm() - 1e-6)), 1, 16);
			std::vector<Eigen::Vector3d> offsets;
			for (int z = 0; z < k.z(); ++z)
				for (int y = 0; y < k.y(); ++y)
					for (int x = 0; x < k.x(); ++x)
					{
						// Centres of equal parts of the target voxel, relative to its own centre:
						// 2 parts give -0.25 and 0.25, a single part gives 0, the plain lookup.
						const Eigen::Vector3d sub((x + 0.5) / k.x() - 0.5, (y + 0.5) / k.y() - 0.5,
												  (z + 0.5) / k.z() - 0.5);
						offsets.push_back(step * sub);
					}
			// The divisor includes samples that fall outside the input, so they enter the mean as
			// 0.
			const double weight = 1.0 / double(offsets.size());
			// An exception must not leave an OpenMP region, so it is held here and passed on after
			// the loop.
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if ((long long)n.prod() * (long long)offsets.size() >= kParallelElements)
			for (int z = 0; z < n.z(); ++z)
				exceptions.run([&] {
					std::vector<double> sum(static_cast<size_t>(channels), 0.0);
					for (int y = 0; y < n.y(); ++y)
						for (int x = 0; x < n.x(); ++x)
						{
							std::fill(sum.begin(), sum.end(), 0.0);
							const Eigen::Vector3d centre = (outToIn * Eigen::Vector4d(x, y, z, 1.0)).head<3>();
							for (const Eigen::Vector3d& o : offsets)
								addSample(in, centre + o, linear, sum.data());
							for (int c = 0; c < channels; ++c)
								out.at(x, y, z, c) = TypedImage<T>::convert(sum[size_t(c)] * weight);
						}
				});
			exceptions.rethrow();
		}
	}

	ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet* input, SharedImageSet* reference)
		: m_input(input)
		, m_reference(reference)
	{
		// The position of a name in each list matches the value of its enumerator, so lists and
		// enums must change together.
		p_mode.setAttribute("values", "Reference,TargetDimensions,TargetSpacing");
		p_interpolation.setAttribute("values", "Nearest,Linear");
		p_reduction.setAttribute("values", "Lookup,Average");
	}

	ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

	bool ImageResamplingAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		// The size comparison turns down lists that also hold data other than images.
		if (data.size() != int(sets.size()) || sets.empty() || sets.size() > 2 || sets[0]->empty())
			return false;
		SharedImageSet* reference = sets.size() == 2 ? sets[1] : nullptr;
		if (reference && reference->empty())
			return false;
		if (algorithm)
			*algorithm = new ImageResamplingAlgorithm(sets[0], reference);
		return true;
	}

	void ImageResamplingAlgorithm::setTargetDimensions(const Eigen::Vector3i& dimensions)
	{
		m_dimensions = dimensions;
		p_mode.setValue(TargetDimensions);
	}

	void ImageResamplingAlgorithm::setTargetSpacing(const Eigen::Vector3d& spacing)
	{
		m_spacing = spacing;
		p_mode.setValue(TargetSpacing);
	}

	bool ImageResamplingAlgorithm::setTargetMinSpacing(double spacing)
	{
		if (!m_input || m_input->empty() || !std::isfinite(spacing) || spacing <= 0.0)
			return false;
		// The spacing of one frame sets the target for the whole set: (0.5, 0.5, 3) with a minimum
		// of 1 becomes (1, 1, 3).
		setTargetSpacing(m_input->get(-1)->spacing().cwiseMax(Eigen::Vector3d::Constant(spacing)));
		return true;
	}

	bool ImageResamplingAlgorithm::targetGrid(int index, ImageDescriptor& grid, Eigen::Matrix4d& matrix) const
	{
		const SharedImage* frame = m_input->get(index);
		const ImageDescriptor own = frame->descriptor();
		grid = own;
		matrix = frame->matrix();
		if (p_mode.value == Reference)
		{
			if (!m_reference || m_reference->empty())
				return false;
			// A reference set shorter than the input lends its last frame to the remaining
			// indices.
			const SharedImage* target = m_reference->get(std::min(index, m_reference->size() - 1));
			const ImageDescriptor ref = target->descriptor();
			grid.setDimensions(ref.dimensions());
			grid.setSpacing(ref.spacing, ref.isMetric);
			matrix = target->matrix();
			return true;
		}
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		const Eigen::Vector3d extent = own.extent();
		if (p_mode.value == TargetDimensions)
		{
			if ((m_dimensions.array() < 1).any())
				return false;
			size = m_dimensions;
			spacing = extent.cwiseQuotient(size.cast<double>());
		}
		else if (p_mode.value == TargetSpacing)
		{
			if (!m_spacing.allFinite() || (m_spacing.array() <= 0.0).any())
				return false;
			spacing = m_spacing;
			for (int a = 0; a < 3; ++a)
			{
				// Extent 100 with spacing 3 gives round(33.33) = 33 voxels, which cover 99. The
				// negated comparison stops NaN and counts beyond int before the cast, where they
				// would be undefined behaviour.
				const double count = std::round(extent[a] / spacing[a]);
				if (!(count < double(INT_MAX)))
					return false;
				size[a] = std::max(1, int(count));
			}
		}
		else
			return false;
		grid.setDimensions(size);
		grid.setSpacing(spacing, own.isMetric);
		return grid.isValid();
	}

	std::unique_ptr<SharedImage> ImageResamplingAlgorithm::resampleOnto(const SharedImage& frame,
																		 const ImageDescriptor& grid,
																		 const Eigen::Matrix4d& gridMatrix,
																		 int interpolation, int reduction)
	{
		const MemImage* in = frame.mem();
		if (!in)
			return nullptr;
		ImageDescriptor desc = grid;
		// Taking the input's type lets one typeSwitch serve for casting both images.
		desc.pixelType = in->descriptor().pixelType;
		desc.channels = in->channels();
		desc.shift = in->descriptor().shift;
		desc.scale = in->descriptor().scale;
		if (!desc.isValid())
			return nullptr;
		std::unique_ptr<MemImage> out = MemImage::create(desc);
		if (!out)
			return nullptr;
		MemImage& target = *out;
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
		// Has to be set before the product below reads the geometry of the result.
		result->setMatrix(gridMatrix);
		const Eigen::Matrix4d outToIn = frame.worldToPixelMatrix() * result->pixelToWorldMatrix();
		Utils::typeSwitch(desc.pixelType, [&]<typename T>() {
			ImageResamplingDetail::resampleTyped(static_cast<const TypedImage<T>&>(*in), static_cast<TypedImage<T>&>(target),
												 outToIn, interpolation != Nearest, reduction == Average);
		});
		return result;
	}

	void ImageResamplingAlgorithm::compute()
	{
		// Dropped first, so that after a failed run takeOutput cannot hand out an earlier result.
		m_output.reset();
		if (!m_input || m_input->empty())
		{
			QV_LOG(Log::Error, "ImageResamplingAlgorithm", "No image to resample");
			setStatus(IncompleteInput);
			return;
		}
		// Checked here because resampleOnto treats any value other than Nearest as linear.
		if (p_interpolation.value != Nearest && p_interpolation.value != Linear)
		{
			QV_LOG(Log::Error, "ImageResamplingAlgorithm", "Unknown interpolation mode " + std::to_string(p_interpolation.value));
			setStatus(InvalidInput);
			return;
		}
		// Every frame is resampled before any is replaced, so a failure leaves the input as it was.
		std::vector<std::shared_ptr<SharedImage>> results;
		for (int i = 0; i < m_input->size(); ++i)
		{
			ImageDescriptor grid;
			Eigen::Matrix4d matrix;
			if (!targetGrid(i, grid, matrix))
			{
				QV_LOG(Log::Error, "ImageResamplingAlgorithm",
					   p_mode.value == Reference ? "No reference image to resample onto"
												 : "No valid target grid for frame " + std::to_string(i));
				setStatus(InvalidInput);
				return;
			}
			std::shared_ptr<SharedImage> frame =
				resampleOnto(*m_input->get(i), grid, matrix, p_interpolation.value, p_reduction.value);
			if (!frame)
			{
				QV_LOG(Log::Error, "ImageResamplingAlgorithm", "Frame " + std::to_string(i) + " cannot be resampled");
				setStatus(Error);
				return;
			}
			results.push_back(std::move(frame));
		}
		if (p_createNew.value)
		{
			m_output = m_input->clone(SharedImageSet::NoFrames);
			for (auto& frame : results)
				m_output->add(frame, frame->matrix());
		}
		else
			for (int i = 0; i < int(results.size()); ++i)
				m_input->replace(i, results[size_t(i)]);
		setStatus(Success);
	}

	OwningDataList ImageResamplingAlgorithm::takeOutput()
	{
		// Gives up ownership, so a second call finds no set until compute has made another.
		return OwningDataList(std::move(m_output));
	}
}
