/*
 * Takes an algorithm from input files to output files, and lists the algorithms there are. A run
 * checks the request, loads the inputs, configures the algorithm and records the state of each
 * image before computing. Afterwards it writes the outputs, then the inputs whose checksum
 * changed, then newly attached masks. Problems up to the end of the computation stop the run at
 * once; problems in writing are collected and fail it only after the remaining files were tried.
 * Inputs keep the order of `cl.files`, so one index serves both.
 */
#include "host/RunCommand.h"

#include "host/AlgorithmSettings.h"
#include "host/ConsoleLine.h"
#include "host/HostUnsupportedAlgorithms.h"
#include "host/HostLog.h"
#include "host/InputFit.h"
#include "host/OutputTarget.h"
#include "host/OutputWriter.h"
#include "host/SegmentationAccept.h"
#include "host/TerminalProgress.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/algorithm/StatusMeaning.h"
#include "host/LabelMapInput.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <vector>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		/// The failure of an algorithm, with the first error it logged, or else what its status says.
		int failed(const std::string& id, const std::string& what, int status)
		{
			// `runAlgorithm` clears the logged errors right before computing, so the first one
			// found here stems from this computation or from fetching its output.
			const std::string cause = HostLog::firstError();
			return fail(id + " " + what + ": " +
						(cause.empty() ? statusMeaning(status) + " (it logged no cause)" : cause));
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
			// `labelFiles` holds positions in `cl.files`, not paths.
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
			// An image of NaN and infinities alone holds nothing to compute on.
			if (!isLabel && !hasFiniteVoxel(*set))
			{
				fail("'" + path + "' cannot be used: " + kNoFiniteVoxelMessage);
				return false;
			}
			if (set->name().empty())
				set->setName(OutputTarget::stem(path));
			// One input per file, in file order: `runAlgorithm` and `renderSlice` find an input by
			// the index of its file.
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
		// An empty list is a valid answer, so the exit code stays 0.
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
		// This check and the next need only the id and the command line, so a refusal comes before
		// any folder is created or file read.
		if (std::string why = whyNotRunnableFromHost(descriptor->id); !why.empty())
			return fail(descriptor->id + " cannot give a result from the command line: " + why);
		if (std::string why = whatHostRunNeeds(descriptor->id, !cl.labelFiles.empty()); !why.empty())
			return fail(descriptor->id + " " + why);
		// The output folder must be usable before anything is computed; one this run created is
		// removed again when nothing was written into it.
		OutputTarget::CreatedFolders createdFolders;
		if (std::string problem = OutputTarget::prepareFolder(cl.outputFolder, createdFolders); !problem.empty())
			return fail(problem);
		OutputTarget target(cl.files);

		Timer timer;
		OwningDataList inputs;
		if (!loadInputs(cl, inputs))
			return 1;
		std::printf("loaded %d input(s) in %.0f ms\n", inputs.size(), timer.getPassedMsAndReset());

		// Only a view: `inputs` goes on owning the sets and must outlive it. Their addresses are
		// the keys of the maps below.
		const DataList data = inputs.dataListView();
		std::unique_ptr<Algorithm> algorithm = descriptor->create(data);
		if (!algorithm)
		{
			return fail("the input data do not fit " + descriptor->id + ": " + whyInputsDoNotFit(*descriptor, cl, data));
		}
		if (std::string problem = applySettings(*algorithm, withHostAccept(*algorithm, cl.settings)); !problem.empty())
			return fail(problem);
		// An algorithm that exports a table writes it into the output folder unless told where.
		std::string tablePath;
		// Looked up after the settings were applied, so a path given by the user is already in
		// `value`.
		if (auto* csv = dynamic_cast<Parameter<std::string>*>(algorithm->parameter("csvPath")))
		{
			// The default name is the last part of the id: "a.b.Name" gives "Name". An id without
			// a dot is used whole, since `npos + 1` wraps to 0.
			if (csv->value.empty())
				csv->setValue(
					target.claimFreeName(cl.outputFolder, descriptor->id.substr(descriptor->id.rfind('.') + 1), ".csv")
						.string());
			else
				target.claim(csv->value);
			tablePath = csv->value;
			// The algorithm writes this file itself during the run, so an unusable path has to be
			// caught before it starts.
			if (std::string problem = target.problem(tablePath); !problem.empty())
				return fail(problem);
		}

		std::map<const Data*, uint64_t> before;
		// Algorithms may also attach a mask to an input frame (the focused one).
		std::map<const Data*, const Mask*> masksBefore;
		// A result left unaccepted gives each input back as it was: the marks of a result shown
		// for a panel are no labels.
		const bool unaccepted = leavesResultUnaccepted(*algorithm);
		std::map<const Data*, std::unique_ptr<SharedImageSet>> givenBack;
		for (int i = 0; i < data.size(); ++i)
			if (auto* set = dynamic_cast<SharedImageSet*>(data[i]))
			{
				// Taken after the settings and before `run`, so that a later difference comes from
				// the computation.
				before[set] = contentChecksum(*set);
				// Kept for comparing addresses only; the old mask is never read through this
				// pointer.
				masksBefore[set] = set->get(-1) ? set->get(-1)->mask().get() : nullptr;
				// The copy costs the memory of a whole image set, so it is made only when the
				// result will be left unaccepted. Without it the input could not be given back,
				// hence the failure before computing.
				if (unaccepted && !(givenBack[set] = set->clone()))
					return fail("not enough memory to keep '" + cl.files[size_t(i)] + "' as it was given (\"" +
								autoAcceptKey + "\" is false)");
			}

		TerminalProgress progress(!cl.quiet);
		algorithm->setProgress(&progress);
		timer.reset();
		HostLog::clearErrors();
		algorithm->run();
		const double computeMs = timer.getPassedMsAndReset();
		// `progress` is declared after `algorithm` and so destroyed before it; detaching it leaves
		// the algorithm no dangling pointer.
		algorithm->setProgress(nullptr);
		// With a logged error, this status falls through to the next check, which reports that
		// cause.
		if (algorithm->status() == Algorithm::Unknown && HostLog::firstError().empty())
			return fail(descriptor->id + " computed nothing from these inputs and logged no cause");
		if (algorithm->status() != Algorithm::Success)
			return failed(descriptor->id, "failed with status " + std::to_string(algorithm->status()),
						  algorithm->status());
		std::printf("computed %s in %.0f ms\n", descriptor->id.c_str(), computeMs);

		// Outputs the algorithm was asked for but could not produce turn the run into a failure.
		OwningDataList output = algorithm->takeOutput();
		if (algorithm->status() != Algorithm::Success)
			return failed(descriptor->id, "could not produce a requested output", algorithm->status());

		// Every output that can be written is written; one that cannot fails the run afterwards.
		int written = 0;
		std::vector<std::string> unwritten;
		// Tries one file and records the outcome in `written` or `unwritten`; it returns nothing,
		// so a caller that needs the outcome compares the count.
		auto write = [&](const Data& item, const fs::path& path, const char* note)
		{
			std::string problem = target.problem(path);
			// A problem with the path becomes the status right away and `writeData` is skipped;
			// otherwise its own status replaces this one.
			IoStatus status{problem, false};
			// An output too large to format in the memory left is not written; the others still are.
			try
			{
				if (problem.empty())
					status = writeData(item, path);
			}
			catch (const std::bad_alloc&)
			{
				status = IoStatus{"Cannot write \"" + path.string() + "\": not enough memory", false};
			}
			if (!status)
			{
				unwritten.push_back(status.error());
				return;
			}
			std::printf("wrote %s%s\n", printable(path.string()).c_str(), note);
			++written;
		};
		for (int i = 0; i < output.size(); ++i)
		{
			const Data& item = *output.get(i);
			const std::string extension = extensionFor(item);
			if (extension.empty())
			{
				unwritten.push_back("cannot write output " + std::to_string(i) + " ('" + item.name() +
									"'): no file format for this kind of data");
				continue;
			}
			const std::string prefix = "output-" + std::to_string(i);
			// Images are named by number alone, so the first output is "output-0.mha" if that name
			// is free; meshes, point clouds and vectors also carry the item's name.
			const std::string stem = extension == ".mha" ? prefix : outputStem(prefix, item);
			write(item, target.claimFreeName(cl.outputFolder, stem, extension), "");
		}
		for (size_t i = 0; i < cl.files.size(); ++i)
		{
			auto* set = dynamic_cast<SharedImageSet*>(data[int(i)]);
			if (!set || contentChecksum(*set) == before[set])
				continue;
			const std::string stem = OutputTarget::stem(cl.files[i]);
			// Only chooses the wording of the note. If scan.mha is an input inside the output
			// folder, a changed scan cannot take that name, and the note tells this case from a
			// clash with another file of the run.
			const bool usualIsInput = target.isInput(fs::path(cl.outputFolder) / (stem + ".mha"));
			const fs::path path = target.claimFreeName(cl.outputFolder, stem, ".mha");
			const std::string where =
				path.filename() == stem + ".mha" ? ""
				: usualIsInput ? "; a new name, since the usual one is an input file"
							   : "; a new name, since the usual one is another file of this run";
			if (unaccepted)
			{
				// This count hides the map of the same name within the block. It rises only if the
				// file was written, so the warning never names a file that does not exist.
				const int before = written;
				write(*givenBack[set], path, (" (input as it was given" + where + ")").c_str());
				if (written > before)
					printErrorLine(unacceptedWarning(printable(cl.files[i]), printable(path.string())));
				continue;
			}
			write(*set, path, (" (input changed in place" + where + ")").c_str());
		}
		for (size_t i = 0; i < cl.files.size(); ++i)
		{
			auto* set = dynamic_cast<SharedImageSet*>(data[int(i)]);
			const SharedImage* frame = set ? set->get(-1) : nullptr;
			// Skips frames without a mask and those still holding the mask they came with.
			if (!frame || !frame->mask() || frame->mask().get() == masksBefore[set])
				continue;
			auto explicitMask = frame->mask()->createExplicitMask(*frame);
			if (!explicitMask)
			{
				unwritten.push_back("cannot write the mask attached to input " + std::to_string(i));
				continue;
			}
			// The mask becomes an image set of its own; taking over the frame's matrix places it
			// where the frame lies.
			SharedImageSet maskSet(std::shared_ptr<MemImage>(std::move(explicitMask)));
			maskSet.setMatrix(frame->matrix());
			maskSet.setModality(Data::LABEL);
			const fs::path path =
				target.claimFreeName(cl.outputFolder, OutputTarget::stem(cl.files[i]) + "-mask", ".mha");
			write(maskSet, path, " (mask attached to the input)");
		}
		// The table is already on disk, so it is only announced and counted. The count keeps a run
		// whose sole result is a table from failing below.
		if (!tablePath.empty() && fs::exists(tablePath))
		{
			std::printf("wrote %s\n", printable(tablePath).c_str());
			++written;
		}
		// Names the first failure in full and counts the rest: with three failures and two files
		// written, it ends in "(and 2 more output(s) not written); the other 2 file(s) were
		// written".
		if (!unwritten.empty())
			return fail(unwritten.front() +
						(unwritten.size() > 1 ? " (and " + std::to_string(unwritten.size() - 1) + " more output(s) not written)"
											  : "") +
						(written > 0 ? "; the other " + std::to_string(written) + " file(s) were written" : ""));
		// Reached when no write failed, for instance when there was no output and no input
		// changed; that too is a failed run.
		if (written == 0)
			return fail(descriptor->id + " produced no result to write");
		std::printf("wrote %d file(s) in %.0f ms\n", written, timer.getPassedMs());
		return 0;
	}
}
