/*
 * Copies voxels between a volume and separate slice images. `extract` and `combine` derive the
 * target's size and spacing through `planeAxes` and leave the bytes to `copySlice`, whose
 * `toSlice` flag picks the direction. Because both directions share one index calculation,
 * `combine` restores the voxel layout that `extract` took apart.
 */
#include "sdk/lib/processing/SliceStack.h"

#include "sdk/lib/image/MemImage.h"

#include <cstring>

namespace Quorvane::SliceStack
{
	namespace
	{
		/// Element offset of voxel `v` of a volume of `dims` with `channels` channels.
		size_t offsetOf(const Eigen::Vector3i& v, const Eigen::Vector3i& dims, int channels)
		{
			// Widened to size_t before multiplying, so that large volumes do not overflow int.
			// Voxel (1, 2, 1) of a 4 x 3 x 2 volume with 2 channels starts at ((1 * 3 + 2) * 4 +
			// 1) * 2 = 42.
			return ((size_t(v.z()) * size_t(dims.y()) + size_t(v.y())) * size_t(dims.x()) + size_t(v.x())) *
				   size_t(channels);
		}

		/// Copies between slice `k` and the volume, one element run of `channels` at a time.
		void copySlice(unsigned char* volume, unsigned char* slice, const Eigen::Vector3i& dims, int channels,
					   size_t typeSize, int axis, int k, bool toSlice)
		{
			const Eigen::Vector2i plane = planeAxes(axis);
			const int w = dims[plane.x()];
			const int h = dims[plane.y()];
			const size_t run = size_t(channels) * typeSize;
			if (axis == 2)
			{
				// A slice across z is contiguous in the volume, so it is copied as one block.
				unsigned char* base = volume + offsetOf({0, 0, k}, dims, channels) * typeSize;
				toSlice ? std::memcpy(slice, base, size_t(w) * size_t(h) * run)
						: std::memcpy(base, slice, size_t(w) * size_t(h) * run);
				return;
			}
			for (int j = 0; j < h; ++j)
			{
				Eigen::Vector3i v = Eigen::Vector3i::Zero();
				v[axis] = k;
				v[plane.y()] = j;
				if (axis == 1)
				{
					// Rows of the slice are rows of the volume: one contiguous run each.
					unsigned char* base = volume + offsetOf(v, dims, channels) * typeSize;
					unsigned char* line = slice + size_t(j) * size_t(w) * run;
					toSlice ? std::memcpy(line, base, size_t(w) * run) : std::memcpy(base, line, size_t(w) * run);
					continue;
				}
				// Across x, pixels next to each other in a slice line lie a whole volume row
				// apart, so each voxel is copied by itself.
				for (int i = 0; i < w; ++i)
				{
					v[plane.x()] = i;
					unsigned char* voxel = volume + offsetOf(v, dims, channels) * typeSize;
					unsigned char* pixel = slice + (size_t(j) * size_t(w) + size_t(i)) * run;
					toSlice ? std::memcpy(pixel, voxel, run) : std::memcpy(voxel, pixel, run);
				}
			}
		}
	}

	Eigen::Vector2i planeAxes(int axis)
	{
		// Ascending order puts x first whenever it lies in the plane, which the row copy for axis
		// 1 relies on. The default also accepts invalid axes, so `extract` and `combine` check the
		// axis before calling.
		switch (axis)
		{
			case 0: return {1, 2};
			case 1: return {0, 2};
			default: return {0, 1};
		}
	}

	std::vector<std::unique_ptr<MemImage>> extract(const MemImage& volume, int axis)
	{
		std::vector<std::unique_ptr<MemImage>> slices;
		if (axis < 0 || axis > 2)
			return slices;
		const ImageDescriptor& desc = volume.descriptor();
		const Eigen::Vector3i dims = desc.dimensions();
		const Eigen::Vector2i plane = planeAxes(axis);
		ImageDescriptor sliceDesc = desc;
		// A 4 x 3 x 2 volume cut along axis 1 gives three slices of 4 x 2.
		sliceDesc.setDimensions({dims[plane.x()], dims[plane.y()], 1});
		sliceDesc.setSpacing({desc.spacing[plane.x()], desc.spacing[plane.y()], 1.0}, desc.isMetric);
		auto* data = static_cast<unsigned char*>(const_cast<void*>(volume.pointer()));
		for (int k = 0; k < dims[axis]; ++k)
		{
			auto slice = MemImage::create(sliceDesc);
			// A failed allocation discards the slices made so far instead of returning a partial
			// stack.
			if (!slice)
				return {};
			copySlice(data, static_cast<unsigned char*>(slice->pointer()), dims, desc.channels, desc.typeSize(), axis, k,
					  true);
			slices.push_back(std::move(slice));
		}
		return slices;
	}

	std::unique_ptr<MemImage> combine(const std::vector<const MemImage*>& slices, int axis, double sliceSpacing)
	{
		if (slices.empty() || axis < 0 || axis > 2 || !slices.front())
			return nullptr;
		const ImageDescriptor& first = slices.front()->descriptor();
		// Type, channels and size must match because `copySlice` takes its byte counts from the
		// first slice's descriptor; a smaller slice would be read past its end.
		for (const MemImage* s : slices)
			if (!s || s->type() != first.pixelType || s->channels() != first.channels || s->width() != first.width ||
				s->height() != first.height || s->slices() != 1)
				return nullptr;
		const Eigen::Vector2i plane = planeAxes(axis);
		Eigen::Vector3i dims;
		dims[axis] = int(slices.size());
		dims[plane.x()] = first.width;
		dims[plane.y()] = first.height;
		Eigen::Vector3d spacing;
		spacing[axis] = sliceSpacing > 0.0 ? sliceSpacing : 1.0;
		spacing[plane.x()] = first.spacing.x();
		spacing[plane.y()] = first.spacing.y();
		ImageDescriptor desc = first;
		desc.setDimensions(dims);
		desc.setSpacing(spacing, first.isMetric);
		auto volume = MemImage::create(desc);
		if (!volume)
			return nullptr;
		auto* data = static_cast<unsigned char*>(volume->pointer());
		for (size_t k = 0; k < slices.size(); ++k)
			copySlice(data, static_cast<unsigned char*>(const_cast<void*>(slices[k]->pointer())), dims, desc.channels,
					  desc.typeSize(), axis, int(k), false);
		return volume;
	}
}
