// Every kind of file the host reads whose own header or structure says how long it is, cut short
// at points from inside its header to its last byte (an interrupted copy): the host refuses it
// with one line naming the file and writes nothing; the other plug-ins still load. Never a crash,
// never a result as if the file were whole.
#include "HostTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "structures/UndoSerializer.h"
#include "tests/sdk/ml/TinyModel.h"
#include "tests/support/FileText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	std::string bytesOf(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void writeBytes(const fs::path& path, const std::string& bytes)
	{
		std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	}

	bool holdsFiles(const fs::path& folder)
	{
		std::error_code error;
		return fs::exists(folder, error) && !fs::is_empty(folder, error);
	}

	/// What reading the cut file gave: whether it ran to the end (no signal, no hang), whether it
	/// was refused, and what it said.
	struct Outcome
	{
		bool ended = false;
		bool refused = false;
		std::string said;
	};

	struct CutRow
	{
		std::string kind;
		fs::path file; ///< the file cut, restored after each cut
		std::vector<std::uintmax_t> cuts;
		std::function<Outcome()> read;
	};
}

TEST(HostTruncatedFiles, EveryFileCutShortIsRefusedNamingIt)
{
	QTemporaryDir dir, modelDir;
	const fs::path root = dir.path().toStdString();
	const fs::path out = root / "out";

	// A plug-in folder with both plug-ins and a third library that will be cut.
	const fs::path plugins = root / "plugins";
	fs::create_directories(plugins);
	for (const char* name : {"libQuorvaneSeg.so", "libQuorvaneMLPlugin.so"})
		fs::create_symlink(fs::path(QUORVANE_PLUGIN_DIR) / name, plugins / name);
	fs::copy_file(fs::path(QUORVANE_FIXTURE_DIR) / "libFailingInitPlugin.so", plugins / "libCopied.so");
	const std::uintmax_t library = fs::file_size(plugins / "libCopied.so");
	const auto listPlugins = [&] {
		const HostTest::Result r = HostTest::runHost({"plugins", "--plugins", QString::fromStdString(plugins.string())});
		Outcome o{r.exitCode >= 0, r.err.find("libCopied.so: cannot be loaded") != std::string::npos, r.err};
		// The whole plug-ins still load.
		o.refused = o.refused && r.out.find("Quorvane.ML") != std::string::npos &&
					r.out.find("Quorvane.Seg") != std::string::npos;
		return o;
	};

	// A 2-D model of two output channels on a small grey volume.
	auto image = TypedImage<float>::create(Eigen::Vector3i(12, 10, 2), 1);
	for (size_t i = 0; i < image->elementCount(); ++i)
		image->pointer()[i] = float(i % 17);
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(image))), root / "grey.mha"));
	const Testing::Filter one{{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}}, 0.25f};
	const Testing::Filter two{{{-1, 0, 1, -2, 0, 2, -1, 0, 1}}, -0.5f};
	const std::string config = Testing::writeTinyModel(modelDir, 12, 10, 1, {one, two});
	const fs::path weights = modelDir.filePath("tiny.weights").toStdString();
	const std::uintmax_t numbers = fs::file_size(weights);
	const auto runModel = [&] {
		fs::remove_all(out);
		const HostTest::Result r =
			HostTest::runAlgorithm({"ML.MachineLearningModel", QString::fromStdString((root / "grey.mha").string()), "--set",
									QString::fromStdString("configPath=" + config), "--out", QString::fromStdString(out.string())});
		return Outcome{r.exitCode >= 0, r.exitCode > 0 && !holdsFiles(out) && TestSupport::lineCount(r.err) == 1, r.err};
	};

	// A level of an undo stack, in a folder of its own.
	const fs::path undo = root / "undo";
	fs::create_directories(undo);
	{
		Seg::internal::UndoLevel level;
		level.id = 7;
		level.description = "Brush stroke";
		level.frames.push_back(std::make_shared<const ByteBuffer>(ByteBuffer::copyFrom("0123456789abcdef", 16)));
		level.components.push_back(ByteBuffer::copyFrom("component", 9));
		std::ofstream file(undo / "7.bin", std::ios::binary);
		Seg::internal::UndoSerializer::writeOut(file, level);
	}
	const std::uintmax_t undoBytes = fs::file_size(undo / "7.bin");
	const auto restoreUndo = [&] {
		Log::Capture capture(Log::Warning);
		Seg::internal::UndoSerializer serializer(undo.string());
		const bool restored = !serializer.restoreUndoStack(false).empty();
		std::string said;
		for (const Log::Message& message : capture.messages())
			said += message.text + "\n";
		return Outcome{true, !restored && TestSupport::lineCount(said) == 1, said};
	};

	const std::vector<CutRow> rows = {
		{"plug-in library", plugins / "libCopied.so", {3, 40, 64, 1000, library / 2, library - 1}, listPlugins},
		{"model weights", weights, {0, 10, 20, 24, numbers / 2, numbers - 4, numbers - 1}, runModel},
		{"undo level", undo / "7.bin", {2, 8, undoBytes / 2, undoBytes - 1}, restoreUndo},
	};
	for (const CutRow& row : rows)
	{
		const std::string whole = bytesOf(row.file);
		ASSERT_FALSE(whole.empty()) << row.kind;
		for (const std::uintmax_t cut : row.cuts)
		{
			ASSERT_LT(cut, whole.size()) << row.kind;
			// A copy is written anew: the plug-in's original stays whole.
			fs::remove(row.file);
			writeBytes(row.file, whole.substr(0, cut));
			const Outcome outcome = row.read();
			EXPECT_TRUE(outcome.ended) << row.kind << " cut to " << cut << " bytes\n" << outcome.said;
			EXPECT_TRUE(outcome.refused) << row.kind << " cut to " << cut << " bytes\n" << outcome.said;
			EXPECT_NE(outcome.said.find(row.file.filename().string()), std::string::npos)
				<< row.kind << " cut to " << cut << " bytes\n" << outcome.said;
		}
		fs::remove(row.file);
		writeBytes(row.file, whole);
	}
	// Whole, each reads.
	EXPECT_FALSE(listPlugins().said.find("libCopied.so: cannot be loaded") != std::string::npos);
	EXPECT_TRUE(runModel().ended && holdsFiles(out));
}
