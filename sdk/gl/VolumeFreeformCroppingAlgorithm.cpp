/*
 * Turns recorded lassos into a label mask on the grid of the image's focused frame. Recording only
 * stores the outline with a copy of its camera; compute does the work, testing voxel centres
 * against each outline as seen through its own camera. Voxels are set and never cleared by a
 * lasso, so the result is the union of them all. The image is held by reference and must outlive
 * the algorithm.
 */
#include "sdk/gl/VolumeFreeformCroppingAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* volumeFreeformCroppingCategory = "VolumeFreeformCroppingAlgorithm";
	}

	VolumeFreeformCroppingAlgorithm::VolumeFreeformCroppingAlgorithm(const SharedImageSet& image)
		: m_image(image)
	{
	}

	bool VolumeFreeformCroppingAlgorithm::addSelectionMask(const Spline& lasso, const GL::ViewState& view, int mode)
	{
		if (mode != Add)
		{
			QV_LOG(Log::Error, volumeFreeformCroppingCategory, "Unknown selection mode " + std::to_string(mode));
			return false;
		}
		m_lassos.push_back({lasso, view});
		return true;
	}

	void VolumeFreeformCroppingAlgorithm::compute()
	{
		// Dropped first, so that a run without a frame leaves no earlier selection to take.
		m_selection.reset();
		const SharedImage* frame = m_image.get(-1);
		if (!frame)
		{
			setStatus(IncompleteInput);
			return;
		}
		const ImageDescriptor d = frame->descriptor();
		auto mask = TypedImage<unsigned char>::create(d.dimensions());
		mask->setSpacing(d.spacing, true);
		mask->fill(0);
		for (const Lasso& lasso : m_lassos)
		{
			// The lasso rasterised once in view pixels; each voxel then looks up the pixel its
			// centre projects to.
			const Eigen::Vector4i viewport = lasso.view.viewport();
			const int w = viewport.z(), h = viewport.w();
			// An empty viewport has no pixels to rasterise into, so its lasso adds nothing.
			if (w <= 0 || h <= 0)
				continue;
			auto raster = TypedImage<unsigned char>::create(Eigen::Vector3i(w, h, 1));
			raster->fill(0);
			lasso.outline.convertToLabelMap(raster->pointer(), w, h, Eigen::Vector3d::Ones(), 1, 0, true);
			const unsigned char* screen = raster->pointer();
			// Voxel index to clip space in one matrix, which leaves a single product per voxel in
			// the loop.
			const Eigen::Matrix4d toClip =
				lasso.view.projectionMatrix() * lasso.view.viewMatrix() * frame->pixelToWorldMatrix();
			unsigned char* out = mask->pointer();
#pragma omp parallel for schedule(static)
			// Each voxel writes only its own mask byte and the raster is only read, so the slices
			// need no locking.
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
					{
						const Eigen::Vector4d clip = toClip * Eigen::Vector4d(x, y, z, 1.0);
						// Under perspective, points level with or behind the eye have w <= 0;
						// dividing by it would mirror them onto the screen.
						if (clip.w() <= 0.0)
							continue;
						// Window coordinates relative to the viewport, y counted down from its top.
						const double sx = (clip.x() / clip.w() + 1.0) * 0.5 * w;
						const double sy = h - (clip.y() / clip.w() + 1.0) * 0.5 * h;
						const long i = std::lround(sx), j = std::lround(sy);
						if (i >= 0 && i < w && j >= 0 && j < h && screen[size_t(j) * size_t(w) + size_t(i)])
							out[mask->index(x, y, z)] = 255;
					}
		}
		m_selection = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(mask)));
		m_selection->get()->setMatrix(frame->matrix());
		m_selection->setModality(Data::LABEL);
		setStatus(Success);
	}

	OwningDataList VolumeFreeformCroppingAlgorithm::takeOutput()
	{
		// The selection is moved out, so a second call without a new compute wraps null.
		return OwningDataList(std::unique_ptr<Data>(takeSelection()));
	}
}
