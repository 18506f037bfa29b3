#pragma once
// Runs one algorithm class synchronously as a building block inside another algorithm.

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::AlgorithmUtils
{
	/// Creates T on `data`, configures it with `properties`, computes it and returns its output;
	/// nothing when T refuses the data or ends with a status other than 0 or -1.
	template <typename T>
	std::optional<OwningDataList> execute(const DataList& data, const Properties& properties, Progress* progress = nullptr)
	{
		Algorithm* raw = nullptr;
		if (!T::createCompatible(data, &raw) || !raw)
		{
			// A hook that claims success without constructing anything is treated as a refusal.
			delete raw;
			QV_LOG(Log::Error, "AlgorithmUtils", "Called execute with incompatible input data list.");
			return std::nullopt;
		}
		std::unique_ptr<Algorithm> algorithm(raw);
		algorithm->configure(&properties);
		if (progress)
			algorithm->setProgress(progress);
		algorithm->compute();
		const int status = algorithm->status();
		if (status != Algorithm::Success && status != Algorithm::Unknown)
		{
			QV_LOG(Log::Error, "AlgorithmUtils", "Execution of algorithm failed, returned status code: " + std::to_string(status));
			return std::nullopt;
		}
		return algorithm->takeOutput();
	}

	/// The same on single images: each non-null image is wrapped, without taking ownership, in a
	/// one-frame image set.
	template <typename T>
	std::optional<OwningDataList> execute(const std::vector<SharedImage*>& images, const Properties& properties,
										  Progress* progress = nullptr)
	{
		OwningDataList sets;
		for (SharedImage* image : images)
			if (image)
				sets.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(image, [](SharedImage*) {})));
		return execute<T>(sets.dataListView(), properties, progress);
	}
}
