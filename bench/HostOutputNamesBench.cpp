// The host's write phase over n inputs changed in place: for every input, the name it is written
// under is chosen (the usual name is an input file, so the next free one is taken) and checked
// before the write, as a run of Seg.MarkAsLabelMap over n files does. The cost per input must
// not grow with n: the Complexity line should read O(N).

#include "host/OutputTarget.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	void hostOutputNames(benchmark::State& state)
	{
		const int n = int(state.range(0));
		QTemporaryDir dir;
		const fs::path folder = dir.path().toStdString();
		std::vector<std::string> inputs;
		for (int k = 0; k < n; ++k)
		{
			inputs.push_back((folder / ("in-" + std::to_string(k) + ".mha")).string());
			std::ofstream(inputs.back(), std::ios::binary)
				<< "NDims = 1\nDimSize = 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" << '\0';
		}
		for (auto _ : state)
		{
			Host::OutputTarget target(inputs);
			for (const std::string& input : inputs)
			{
				const std::string stem = Host::OutputTarget::stem(input);
				benchmark::DoNotOptimize(target.isInput(folder / (stem + ".mha")));
				const fs::path path = target.claimFreeName(folder, stem, ".mha");
				benchmark::DoNotOptimize(target.problem(path));
			}
		}
		state.SetComplexityN(n);
		state.SetItemsProcessed(state.iterations() * n);
	}
}

BENCHMARK(hostOutputNames)->RangeMultiplier(4)->Range(64, 4096)->Complexity()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
