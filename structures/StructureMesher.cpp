/*
 * Extracts the surface of one label value in two steps. createMask reduces the image to zeros and
 * ones; meshFromMask wraps that mask in a temporary image set, runs the label meshing algorithm on
 * it and turns exceptions into a logged null. No state is kept between calls.
 */
#include "structures/StructureMesher.h"

#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <exception>
#include <new>
#include <string>

namespace Quorvane::Seg::StructureMesher
{
	std::unique_ptr<TypedImage<std::uint8_t>> createMask(const MemImage& image, int value)
	{
		auto mask = TypedImage<std::uint8_t>::create(image.descriptor());
		if (!mask)
			return nullptr;
		std::uint8_t* out = mask->pointer();
		const std::ptrdiff_t n = std::ptrdiff_t(image.elementCount());
		// Each iteration writes its own element, so the threads need no lock. Up to 262144
		// elements, such as 64 x 64 x 64, the loop stays on one thread.
		const double target = value;
#pragma omp parallel for schedule(static) if (n > 262144)
		for (std::ptrdiff_t i = 0; i < n; ++i)
			out[i] = image.valueAt(std::size_t(i)) == target ? 1 : 0;
		return mask;
	}

	namespace
	{
		std::unique_ptr<Mesh> meshOrThrow(std::shared_ptr<TypedImage<std::uint8_t>> mask, const Eigen::Matrix4d& matrix)
		{
			SharedImageSet set(std::shared_ptr<MemImage>(std::move(mask)));
			set.setMatrix(matrix);
			LabelToMeshAlgorithm algorithm(&set, nullptr);
			Properties settings;
			// Halfway between the mask's 0 and 1.
			settings.setParam("Iso-Value", 0.5);
			settings.setParam("Smoothing", 1);
			algorithm.configure(&settings);
			algorithm.compute();
			if (algorithm.status() != 0)
				return nullptr;
			OwningDataList output = algorithm.takeOutput();
			// The type is checked before the release, so items that are not meshes stay owned and
			// are destroyed with the list.
			for (std::unique_ptr<Data>& item : output.extractAll())
				if (dynamic_cast<Mesh*>(item.get()))
					return std::unique_ptr<Mesh>(static_cast<Mesh*>(item.release()));
			return nullptr;
		}
	}

	std::unique_ptr<Mesh> meshFromMask(std::shared_ptr<TypedImage<std::uint8_t>> mask, const Eigen::Matrix4d& matrix)
	{
		if (!mask)
			return nullptr;
		// The meshing reports memory that runs out (in its parallel regions too) by throwing; the
		// structure then has no mesh, as for any other failure.
		try
		{
			return meshOrThrow(std::move(mask), matrix);
		}
		catch (const std::bad_alloc&)
		{
			// Caught ahead of std::exception, its base class, to get its own message.
			QV_LOG(Log::Error, "Seg.AsyncMeshFromStructure", "Mesh computation failed: not enough memory");
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, "Seg.AsyncMeshFromStructure", std::string("Mesh computation failed: ") + e.what());
		}
		return nullptr;
	}
}
