#pragma once
// Images and label maps whose slice pictures are known: a ramp of true values x + y + 10 z (times
// a factor, plus an offset) stored in any element type under any value scaling, with NaN and
// infinities placed on the shown layer and boxes of label 1, and the picture the layer must give.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/SlicePictureModel.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Quorvane::Test
{
	constexpr double sliceInf = std::numeric_limits<double>::infinity();
	constexpr double sliceNan = std::numeric_limits<double>::quiet_NaN();

	/// Voxels of the shown layer set to a value that is not finite: one voxel, a whole row (v)
	/// or a whole column (u); coordinates in the layer's u and v.
	struct NonFinite
	{
		enum Kind
		{
			Voxel,
			Row,
			Column
		} kind;
		int u, v;
		double value;

		bool covers(int uu, int vv) const
		{
			return (kind == Voxel && uu == u && vv == v) || (kind == Row && vv == v) || (kind == Column && uu == u);
		}
	};

	/// Voxels u0..u1 × v0..v1 of the layer (every layer of the label map) hold label 1.
	struct Box
	{
		int u0, u1, v0, v1;
	};

	struct SliceCase
	{
		const char* what;
		PixelType type;
		double scale, shift;    ///< stored = (true + shift) · scale
		double factor, offset;  ///< true = (x + y + 10 z) · factor + offset
		std::vector<NonFinite> nonFinite;
		std::vector<Box> labels;
		int axis = 2;
		int pixelsPerVoxel = 1;
		bool linear = false;
	};

	constexpr int sliceDims[3] = {12, 9, 4};
	constexpr int sliceLayer = 2;

	template <typename T>
	inline std::unique_ptr<MemImage> storedImage(const ImageDescriptor& desc, const std::vector<double>& stored)
	{
		auto image = TypedImage<T>::create(desc);
		for (size_t i = 0; i < stored.size(); ++i)
			image->pointer()[i] = T(stored[i]);
		return image;
	}

	inline std::unique_ptr<MemImage> storedImage(const ImageDescriptor& desc, const std::vector<double>& stored)
	{
		switch (desc.pixelType)
		{
		case PixelType::Byte: return storedImage<std::int8_t>(desc, stored);
		case PixelType::UByte: return storedImage<std::uint8_t>(desc, stored);
		case PixelType::Short: return storedImage<std::int16_t>(desc, stored);
		case PixelType::UShort: return storedImage<std::uint16_t>(desc, stored);
		case PixelType::Int: return storedImage<std::int32_t>(desc, stored);
		case PixelType::UInt: return storedImage<std::uint32_t>(desc, stored);
		case PixelType::Float: return storedImage<float>(desc, stored);
		default: return storedImage<double>(desc, stored);
		}
	}

	/// The image and label map of a case, and the picture its layer must give.
	struct SliceScene
	{
		std::unique_ptr<SharedImageSet> image, labels;
		SlicePictureModel expected;

		explicit SliceScene(const SliceCase& c)
		{
			const int u = c.axis == 0 ? 1 : 0, v = c.axis == 2 ? 1 : 2;
			ImageDescriptor desc(c.type, sliceDims[0], sliceDims[1], sliceDims[2]);
			desc.scale = c.scale;
			desc.shift = c.shift;
			ImageDescriptor labelDesc(PixelType::UByte, sliceDims[0], sliceDims[1], sliceDims[2]);
			auto labelMap = TypedImage<std::uint8_t>::zeros(labelDesc);
			std::vector<double> stored;
			expected.nu = sliceDims[u];
			expected.nv = sliceDims[v];
			expected.scale = c.pixelsPerVoxel;
			expected.linear = c.linear;
			expected.values.resize(size_t(expected.nu * expected.nv));
			expected.label.resize(expected.values.size());
			expected.low = sliceInf;
			expected.high = -sliceInf;
			for (int z = 0; z < sliceDims[2]; ++z)
				for (int y = 0; y < sliceDims[1]; ++y)
					for (int x = 0; x < sliceDims[0]; ++x)
					{
						const int p[3] = {x, y, z};
						double value = (x + y + 10 * z) * c.factor + c.offset;
						bool labelled = false;
						for (const Box& b : c.labels)
							labelled |= p[u] >= b.u0 && p[u] <= b.u1 && p[v] >= b.v0 && p[v] <= b.v1;
						if (p[c.axis] == sliceLayer)
							for (const NonFinite& n : c.nonFinite)
								if (n.covers(p[u], p[v]))
									value = n.value;
						stored.push_back((value + c.shift) * c.scale);
						labelMap->at(x, y, z) = labelled ? 1 : 0;
						// What the stored value stands for, as every reader of the image takes it.
						const double trueValue = desc.storageToOriginal(stored.back());
						if (std::isfinite(trueValue))
						{
							expected.low = std::min(expected.low, trueValue);
							expected.high = std::max(expected.high, trueValue);
						}
						if (p[c.axis] == sliceLayer)
						{
							const size_t at = size_t(p[v] * expected.nu + p[u]);
							expected.values[at] = trueValue;
							expected.label[at] = labelled;
						}
					}
			image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(storedImage(desc, stored)));
			labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labelMap)));
			labels->setModality(Data::LABEL);
		}
	};

}
