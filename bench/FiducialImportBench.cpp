// The fiducial panel's import of a text file of N fiducials (one "x y z" line each) into its list,
// circle overlays and point cloud, through the import button's slot with a display of five views,
// up to the number a file may hold. The time per fiducial must stay flat as N grows (linear
// import); Google Benchmark fits the complexity.

#include "measurement/FiducialExtractionAlgorithm.h"
#include "measurement/FiducialExtractionController.h"
#include "measurement/FiducialFile.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Quorvane;

namespace
{
	/// Answers the open-file dialog with one file; every other dialog is declined.
	struct ImportBenchDialogs : Dialogs
	{
		QString fileName;
		void information(QWidget*, const QString&, const QString&) override {}
		void warning(QWidget*, const QString&, const QString&) override {}
		Answer question(QWidget*, const QString&, const QString&, bool) override { return No; }
		QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return fileName; }
		QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		int chooseFromMenu(QWidget*, const QStringList&) override { return -1; }
		QString text(QWidget*, const QString&, const QString&, const QString&, bool& accepted) override
		{
			accepted = false;
			return {};
		}
	};

	std::filesystem::path importBenchFile(int64_t count)
	{
		const auto path = std::filesystem::temp_directory_path() / ("fiducial-import-bench-" + std::to_string(count) + ".txt");
		std::ofstream file(path);
		for (int64_t i = 0; i < count; ++i)
			file << (i % 97) << ' ' << (i % 89) << ' ' << (i / 1000) << '\n';
		return path;
	}

	void FiducialPanelImport(benchmark::State& state)
	{
		const int64_t count = state.range(0);
		const std::filesystem::path path = importBenchFile(count);
		auto image = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(16, 16, 16));
		SharedImageSet set{std::shared_ptr<MemImage>(image)};
		GlMainWindow window(1, 3, 1, 64);
		FiducialExtractionAlgorithm algorithm(set.get(0), FiducialExtractionAlgorithm::ThreeDimensional);
		FiducialExtractionController panel(&algorithm);
		panel.setMainWindow(&window);
		panel.init();
		auto dialogs = std::make_unique<ImportBenchDialogs>();
		dialogs->fileName = QString::fromStdString(path.string());
		Dialogs::install(std::move(dialogs));
		for (auto _ : state)
		{
			panel.onImportFiducialsFromFile();
			state.PauseTiming();
			if (panel.findChild<QListWidget*>("listWidgetFiducials")->count() != count)
				state.SkipWithError("the import did not list every fiducial");
			panel.clear();
			state.ResumeTiming();
		}
		state.SetComplexityN(count);
		state.SetItemsProcessed(state.iterations() * count);
		std::filesystem::remove(path);
	}
	BENCHMARK(FiducialPanelImport)
		->RangeMultiplier(2)
		->Range(625, int64_t(FiducialFile::MaxFiducials))
		->Complexity(benchmark::oN)
		->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	setenv("EGL_PLATFORM", "surfaceless", 0);
	QApplication application(argc, argv);
	if (!GL::Context::makeCurrent())
	{
		std::fprintf(stderr, "no GL context\n");
		return 1;
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
