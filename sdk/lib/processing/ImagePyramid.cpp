/*
 * Builds successively halved copies of an image and carries a coarse level's values back to the
 * next finer one. createLevels() starts from the caller's image as level 0 and derives each
 * further level from the one before it through reduce(). propagateUp() goes the other way,
 * sampling the coarse level linearly at the fine voxel centres. Level 0 is not owned; the coarser
 * levels live as long as the pyramid.
 */
#include "sdk/lib/processing/ImagePyramid.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace Quorvane
{
	namespace
	{
		// Makes each coarse voxel from its block of fine voxels, channel by channel. Factors are 1
		// or 2 per axis, so a block has at most the eight values that the array holds.
		template <typename T>
		void reduce(const TypedImage<T>& fine, TypedImage<T>& coarse, const Eigen::Vector3i& factor, bool labels)
		{
			const int C = fine.channels();
			const Eigen::Vector3i fd = fine.dimensions(), cd = coarse.dimensions();
			const T* in = fine.pointer();
			T* out = coarse.pointer();
			// An exception must not leave an OpenMP loop, so each slice runs inside this collector
			// and the exception is thrown again after the loop.
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if ((long long)fine.elementCount() >= kParallelElements)
			for (int z = 0; z < cd.z(); ++z)
				exceptions.run([&] {
					std::vector<double> sum(C);
					std::array<T, 8> block{};
					for (int y = 0; y < cd.y(); ++y)
						for (int x = 0; x < cd.x(); ++x)
							for (int c = 0; c < C; ++c)
							{
								int count = 0;
								double total = 0.0;
								for (int dz = 0; dz < factor.z(); ++dz)
									for (int dy = 0; dy < factor.y(); ++dy)
										for (int dx = 0; dx < factor.x(); ++dx)
										{
											const int fx = x * factor.x() + dx, fy = y * factor.y() + dy, fz = z * factor.z() + dz;
											// At an odd size the last block reaches past the
											// image. Those places are left out, and the mean
											// divides by the voxels found.
											if (fx >= fd.x() || fy >= fd.y() || fz >= fd.z())
												continue;
											const T v = in[fine.index(fx, fy, fz, c)];
											block[count++] = v;
											total += double(v);
										}
								T result{};
								if (labels)
								{
									// Most frequent non-zero value, the smaller one on a tie; 0 if none.
									int bestCount = 0;
									// Zeros don't vote: five 0s, two 7s and one 3 give 7, so thin
									// labels survive the reduction.
									for (int i = 0; i < count; ++i)
									{
										if (block[i] == T(0))
											continue;
										const int n = int(std::count(block.begin(), block.begin() + count, block[i]));
										if (n > bestCount || (n == bestCount && block[i] < result))
										{
											bestCount = n;
											result = block[i];
										}
									}
								}
								else
									result = TypedImage<T>::convert(total / std::max(count, 1));
								out[coarse.index(x, y, z, c)] = result;
							}
				});
			exceptions.rethrow();
		}

		// Trilinear sample of one channel at continuous voxel coordinates: four blends along x,
		// two along y, one along z.
		double sampleLinear(const MemImage& image, double x, double y, double z, int c)
		{
			const Eigen::Vector3i d = image.dimensions();
			auto clampAxis = [](double v, int n, int& i0, int& i1, double& t)
			{
				// Positions outside the grid take the border value. At the last voxel both indices
				// are equal, so no read goes past the end.
				v = std::clamp(v, 0.0, double(n - 1));
				i0 = int(std::floor(v));
				i1 = std::min(i0 + 1, n - 1);
				t = v - i0;
			};
			int x0, x1, y0, y1, z0, z1;
			double tx, ty, tz;
			clampAxis(x, d.x(), x0, x1, tx);
			clampAxis(y, d.y(), y0, y1, ty);
			clampAxis(z, d.z(), z0, z1, tz);
			auto v = [&](int xi, int yi, int zi) { return image.valueAt(image.index(xi, yi, zi, c)); };
			const double c00 = v(x0, y0, z0) * (1 - tx) + v(x1, y0, z0) * tx;
			const double c10 = v(x0, y1, z0) * (1 - tx) + v(x1, y1, z0) * tx;
			const double c01 = v(x0, y0, z1) * (1 - tx) + v(x1, y0, z1) * tx;
			const double c11 = v(x0, y1, z1) * (1 - tx) + v(x1, y1, z1) * tx;
			return (c00 * (1 - ty) + c10 * ty) * (1 - tz) + (c01 * (1 - ty) + c11 * ty) * tz;
		}
	}

	ImagePyramid::ImagePyramid(SharedImage* image, bool isLabelMap, bool reduceSlices, bool scaleSpacing)
		: m_image(image)
		, m_isLabelMap(isLabelMap)
		, m_reduceSlices(reduceSlices)
		, m_scaleSpacing(scaleSpacing)
	{
	}

	ImagePyramid::~ImagePyramid() = default;

	// Adds only the levels still missing, so repeated calls keep earlier ones. Returns the number
	// available, which is below the request when the image can't shrink further or memory runs
	// out, and 0 without an image.
	int ImagePyramid::createLevels(int count)
	{
		if (m_levels.empty() && m_image && m_image->mem())
			m_levels.push_back(m_image);
		while (!m_levels.empty() && int(m_levels.size()) < count)
		{
			const MemImage* fine = m_levels.back()->mem();
			const Eigen::Vector3i fd = fine->dimensions();
			// An axis of size 1 stays as it is, and slices are halved only on request. When no
			// axis can shrink, the loop has to stop, as it would otherwise add equal levels.
			const Eigen::Vector3i factor(fd.x() > 1 ? 2 : 1, fd.y() > 1 ? 2 : 1, fd.z() > 1 && m_reduceSlices ? 2 : 1);
			if (factor == Eigen::Vector3i::Ones())
				break;
			ImageDescriptor desc = fine->descriptor();
			// Rounded up so that the last voxel of an odd size is covered: 5 becomes 3, then 2,
			// then 1.
			desc.setDimensions({(fd.x() + factor.x() - 1) / factor.x(), (fd.y() + factor.y() - 1) / factor.y(),
								(fd.z() + factor.z() - 1) / factor.z()});
			if (m_scaleSpacing)
				desc.spacing = desc.spacing.cwiseProduct(factor.cast<double>());
			std::unique_ptr<MemImage> coarse = MemImage::create(desc);
			if (!coarse)
				break;
			Utils::typeSwitch(desc.pixelType,
							  [&]<typename T>()
							  {
								  reduce(static_cast<const TypedImage<T>&>(*fine), static_cast<TypedImage<T>&>(*coarse),
										 factor, m_isLabelMap);
							  });
			auto level = std::make_unique<SharedImage>(std::move(coarse));
			level->setMatrix(m_levels.back()->matrix());
			// The level list holds plain pointers for lookup; ownership goes to the second list on
			// the next line.
			m_levels.push_back(level.get());
			m_coarse.push_back(std::move(level));
		}
		return int(m_levels.size());
	}

	SharedImage* ImagePyramid::level(int k) const
	{
		return k >= 0 && k < int(m_levels.size()) ? m_levels[k] : nullptr;
	}

	// Overwrites level k - 1 with values interpolated from level k. Bringing a change from the
	// coarsest level to the image takes calls with k descending to 1. Level 0 has nothing finer,
	// so k = 0 does nothing.
	void ImagePyramid::propagateUp(int k)
	{
		SharedImage* coarseLevel = level(k);
		SharedImage* fineLevel = level(k - 1);
		if (!coarseLevel || !fineLevel)
			return;
		const MemImage* coarse = coarseLevel->mem();
		MemImage* fine = fineLevel->mem();
		if (!coarse || !fine || coarse->channels() != fine->channels())
			return;
		const Eigen::Vector3i fd = fine->dimensions(), cd = coarse->dimensions();
		// Voxel centres of both grids cover the same extent: fine centre f lies at
		// (f + 0.5) * coarse / fine - 0.5 in coarse voxels.
		const Eigen::Vector3d ratio = cd.cast<double>().cwiseQuotient(fd.cast<double>());
		const int C = fine->channels();
#pragma omp parallel for schedule(static) if ((long long)fine->elementCount() >= kParallelElements)
		for (int z = 0; z < fd.z(); ++z)
			for (int y = 0; y < fd.y(); ++y)
				for (int x = 0; x < fd.x(); ++x)
				{
					// For 4 fine and 2 coarse voxels the ratio is 0.5, and fine voxel 1 lies at
					// 1.5 * 0.5 - 0.5 = 0.25. Fine voxel 0 lies at -0.25, which the sampler clamps
					// to 0.
					const double cx = (x + 0.5) * ratio.x() - 0.5, cy = (y + 0.5) * ratio.y() - 0.5,
								 cz = (z + 0.5) * ratio.z() - 0.5;
					for (int c = 0; c < C; ++c)
						fine->setValueAt(fine->index(x, y, z, c), sampleLinear(*coarse, cx, cy, cz, c));
				}
		// The voxels were written directly through the memory image, so the shared image has to be
		// told of the change.
		fineLevel->setDirtyMem();
	}
}
