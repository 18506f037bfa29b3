#include "host/RunCommand.h"

#include "host/OutputWriter.h"
#include "host/TerminalProgress.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "host/LabelMapInput.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		// Applies --set values; unknown keys and values that do not convert are refused.
		bool configure(Algorithm& algorithm, const CommandLine& cl)
		{
			Properties known;
			algorithm.configuration(&known);
			Properties settings;
			for (const auto& [key, value] : cl.settings)
			{
				if (!known.contains(key))
				{
					std::string keys;
					for (const auto& k : known.keys())
						keys += (keys.empty() ? "" : ", ") + ("\"" + k + "\"");
					fail("algorithm has no parameter \"" + key + "\" (its parameters: " + keys + ")");
					return false;
				}
				Properties single;
				single.setParamText(key, value, std::nullopt);
				if (ParameterBase* parameter = algorithm.parameter(key); parameter && !parameter->configure(&single))
				{
					fail("value '" + value + "' is not valid for parameter \"" + key + "\"");
					return false;
				}
				settings.setParamText(key, value, std::nullopt);
			}
			algorithm.configure(&settings);
			return true;
		}
	}

	bool loadInputs(const CommandLine& cl, OwningDataList& inputs)
	{
		for (size_t i = 0; i < cl.files.size(); ++i)
		{
			const std::string& path = cl.files[i];
			auto read = ImageFileIO::read(path);
			if (!read)
			{
				fail("cannot read '" + path + "': " + read.error());
				return false;
			}
			std::unique_ptr<SharedImageSet> set = read.take();
			const bool isLabel = std::find(cl.labelFiles.begin(), cl.labelFiles.end(), i) != cl.labelFiles.end();
			if (isLabel)
			{
				std::string error;
				if (!makeLabelMap(*set, error))
				{
					fail("'" + path + "' cannot be used as a label map: " + error);
					return false;
				}
			}
			if (set->name().empty())
				set->setName(fs::path(path).stem().stem().string());
			inputs.add(std::move(set));
		}
		return true;
	}

	int listAlgorithms(const CommandLine& cl)
	{
		OwningDataList inputs;
		if (!cl.files.empty() && !loadInputs(cl, inputs))
			return 1;
		auto descriptors = cl.files.empty() ? FactoryRegistry::get().algorithmDescriptors()
											: FactoryRegistry::get().compatibleDescriptors(inputs.dataListView());
		for (const auto* d : descriptors)
			std::printf("%-40s %s\n", d->id.c_str(), d->menuPath.c_str());
		if (descriptors.empty())
			std::printf("(no %salgorithms)\n", cl.files.empty() ? "" : "compatible ");
		return 0;
	}

	int runAlgorithm(const CommandLine& cl)
	{
		auto& registry = FactoryRegistry::get();
		const auto* descriptor = registry.algorithmDescriptor(cl.algorithmId, true);
		if (!descriptor)
			return fail("unknown algorithm id '" + cl.algorithmId + "' (see: quorvane algorithms)");

		Timer timer;
		OwningDataList inputs;
		if (!loadInputs(cl, inputs))
			return 1;
		std::printf("loaded %d input(s) in %.0f ms\n", inputs.size(), timer.getPassedMsAndReset());

		const DataList data = inputs.dataListView();
		std::unique_ptr<Algorithm> algorithm = descriptor->create(data);
		if (!algorithm)
			return fail("the input data do not fit " + descriptor->id);
		if (!configure(*algorithm, cl))
			return 1;
		// An algorithm that exports a table writes it into the output folder unless told where.
		std::string tablePath;
		if (auto* csv = dynamic_cast<Parameter<std::string>*>(algorithm->parameter("csvPath")); csv && csv->value.empty())
		{
			std::error_code ec;
			fs::create_directories(cl.outputFolder, ec);
			tablePath = (fs::path(cl.outputFolder) / (descriptor->id.substr(descriptor->id.rfind('.') + 1) + ".csv")).string();
			csv->setValue(tablePath);
		}

		std::map<const Data*, uint64_t> before;
		for (Data* d : data)
			if (auto* set = dynamic_cast<SharedImageSet*>(d))
				before[d] = contentChecksum(*set);

		TerminalProgress progress(!cl.quiet);
		algorithm->setProgress(&progress);
		timer.reset();
		algorithm->compute();
		const double computeMs = timer.getPassedMsAndReset();
		algorithm->setProgress(nullptr);
		if (algorithm->status() != Algorithm::Success)
			return fail(descriptor->id + " failed with status " + std::to_string(algorithm->status()));
		std::printf("computed %s in %.0f ms\n", descriptor->id.c_str(), computeMs);

		std::error_code ec;
		fs::create_directories(cl.outputFolder, ec);
		if (ec)
			return fail("cannot create output folder '" + cl.outputFolder + "': " + ec.message());

		OwningDataList output = algorithm->takeOutput();
		int written = 0;
		for (int i = 0; i < output.size(); ++i)
		{
			auto result = writeData(*output.get(i), cl.outputFolder, "output-" + std::to_string(i));
			if (!result)
				return fail(result.error());
			std::printf("wrote %s\n", result.value().c_str());
			++written;
		}
		for (size_t i = 0; i < cl.files.size(); ++i)
		{
			auto* set = dynamic_cast<SharedImageSet*>(data[int(i)]);
			if (!set || contentChecksum(*set) == before[set])
				continue;
			std::string base = fs::path(cl.files[i]).filename().string();
			base = base.substr(0, base.find('.'));
			auto result = writeData(*set, cl.outputFolder, base);
			if (!result)
				return fail(result.error());
			std::printf("wrote %s (input changed in place)\n", result.value().c_str());
			++written;
		}
		if (!tablePath.empty() && fs::exists(tablePath))
		{
			std::printf("wrote %s\n", tablePath.c_str());
			++written;
		}
		std::printf("wrote %d file(s) in %.0f ms\n", written, timer.getPassedMs());
		return 0;
	}
}
