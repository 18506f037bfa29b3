// The host as a user's shell runs it: default signal actions, and one condition at a time applied
// to the host alone (a limit, a display or driver setting, an unwritable standard output, an
// unprivileged user, a signal at a chosen moment). Whatever the condition, the host ends with the
// status a shell expects, at most one line on standard error, and no part file or folder of its
// own left behind.
#include "BallInputs.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// When the case acts on the running host: it is stopped at the moment named, `signal` is
	/// sent (or the output folder removed) and it goes on.
	enum class StopAt
	{
		Never,
		InputOpened,     ///< an input file is opened: after the output folder was made, before any output
		PartFileCreated, ///< a part file appears in the output folder: in the middle of a write
	};

	struct ShellCase
	{
		std::string name;
		std::vector<std::string> arguments; ///< after the host's path; "{root}" is the inputs' folder
		std::map<std::string, std::optional<std::string>> environment = {};
		std::vector<std::pair<int, rlim_t>> limits = {};
		bool unprivileged = false; ///< as a user without privileges (nobody, when the test runs as root)
		std::string standardOutput = {};
		bool mergeOutput = false;
		bool closedErrorPipe = false;
		StopAt stopAt = StopAt::Never;
		int signal = 0;
		bool removeOutputFolder = false;

		int status = 0;            ///< as the shell shows it
		int errorLines = 0;        ///< lines on standard error
		std::string errorText = {}; ///< found in the line
		std::vector<std::string> orderedOutput = {}; ///< found in this order in the captured output
		std::vector<std::string> absent = {};  ///< under {root}, gone after the run
		std::vector<std::string> present = {}; ///< under {root}, there after the run
	};

	const std::string kReasonFileTooLarge = std::system_category().message(EFBIG);
	const std::string kReasonNoSpace = std::system_category().message(ENOSPC);
	const std::string kReasonDenied = std::system_category().message(EACCES);

	/// The inputs every case reads, in a folder any user may read: the ball and its seeds, a
	/// label map of 8 MB whose write takes long enough to be caught, inputs nobody but root
	/// could read, and a folder that an unprivileged run cannot write in.
	struct ShellInputs : HostTest::BallInputs
	{
		ShellInputs()
		{
			auto big = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 256, 256, 128));
			for (size_t i = 0; i < big->elementCount(); i += 7)
				big->pointer()[i] = 1;
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(big))), root / "big.mha"));
			auto flat = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 8, 8, 1));
			const SharedImageSet flatSet(std::shared_ptr<MemImage>(std::move(flat)));
			for (const char* name : {"locked.png", "locked.mha", "locked.nii", "closed/inside.mha"})
			{
				fs::create_directories((root / name).parent_path());
				EXPECT_TRUE(ImageFileIO::write(flatSet, root / name)) << name;
			}
			for (const char* name : {"locked.png", "locked.mha", "locked.nii"})
				fs::permissions(root / name, fs::perms::none);
			// Read and write but no search: nothing inside can be looked at.
			fs::permissions(root / "closed", fs::perms::owner_read | fs::perms::owner_write);
			fs::create_directories(root / "no-cache");
			fs::permissions(root / "no-cache", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
												   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
			fs::create_directories(root / "st");
			// The small plug-in alone, for cases that list or read but run nothing.
			fs::create_directories(root / "ml-only");
			fs::create_symlink(fs::path(QUORVANE_PLUGIN_DIR) / "libQuorvaneMLPlugin.so", root / "ml-only" / "libQuorvaneMLPlugin.so");
			// Everyone may read the inputs and write outputs here.
			fs::permissions(root, fs::perms::all);
			fs::permissions(root / "st", fs::perms::all);
		}
		~ShellInputs()
		{
			std::error_code ec;
			fs::permissions(root / "closed", fs::perms::owner_all, ec);
		}
	};

	/// Waits for an inotify event on `watch` whose name ends with `suffix` (any name when empty).
	class FileEvent
	{
	public:
		FileEvent(const fs::path& watch, uint32_t mask, std::string suffix)
			: m_fd(::inotify_init1(IN_CLOEXEC)), m_suffix(std::move(suffix))
		{
			if (m_fd >= 0)
				::inotify_add_watch(m_fd, watch.c_str(), mask);
		}
		~FileEvent()
		{
			if (m_fd >= 0)
				::close(m_fd);
		}
		FileEvent(const FileEvent&) = delete;
		FileEvent& operator=(const FileEvent&) = delete;

		/// The name of the event's file (empty for the watched file itself); nothing at the deadline.
		std::optional<std::string> wait(std::chrono::milliseconds deadline)
		{
			const auto end = std::chrono::steady_clock::now() + deadline;
			alignas(inotify_event) char buffer[4096];
			while (std::chrono::steady_clock::now() < end)
			{
				pollfd p{m_fd, POLLIN, 0};
				if (::poll(&p, 1, 20) <= 0)
					continue;
				const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
				for (ssize_t at = 0; at < n;)
				{
					const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
					const std::string name = event->len ? event->name : "";
					if (m_suffix.empty() || name.ends_with(m_suffix))
						return name;
					at += ssize_t(sizeof(inotify_event) + event->len);
				}
			}
			return std::nullopt;
		}

	private:
		int m_fd;
		std::string m_suffix;
	};

	std::string withRoot(std::string text, const fs::path& root)
	{
		for (size_t at; (at = text.find("{root}")) != std::string::npos;)
			text.replace(at, 6, root.string());
		return text;
	}

	/// Files the host writes only for a moment: part files and the output folder's probe.
	std::vector<std::string> leftoverTemporaries(const fs::path& root)
	{
		std::vector<std::string> found;
		std::error_code ec;
		for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
			 it != fs::recursive_directory_iterator(); it.increment(ec))
		{
			const std::string name = it->path().filename().string();
			if (name.ends_with(".part") || name.starts_with(".quorvane-probe-"))
				found.push_back(it->path().string());
		}
		return found;
	}

	std::vector<std::string> hostCommand(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> command = {QUORVANE_HOST_EXE};
		command.insert(command.end(), arguments.begin(), arguments.end());
		return command;
	}
}

TEST(HostInAShell, EveryConditionEndsWithTheShellsStatusOneLineAndNothingLeftBehind)
{
	const ShellInputs in;
	const fs::path& root = in.root;
	const std::string plugins = QUORVANE_PLUGIN_DIR;
	const std::string mlOnly = (root / "ml-only").string();
	const std::vector<std::string> segment = {"run", "Seg.GraphBasedSegmentation", "{root}/ball.mha", "--labels",
											  "{root}/seeds.mha", "--plugins", plugins};
	auto withSegment = [&](std::vector<std::string> more)
	{
		std::vector<std::string> command = segment;
		command.insert(command.end(), more.begin(), more.end());
		return command;
	};
	const std::vector<std::string> slice = {"slice", "{root}/ball.mha", "--labels", "{root}/seeds.mha", "--png",
											"{root}/slice.png", "--plugins", mlOnly};
	const std::vector<std::string> listing = {"algorithms", "--plugins", mlOnly};
	const std::vector<std::string> markBig = {"run", "Seg.MarkAsLabelMap", "{root}/big.mha", "--set",
											  "swapBackgroundValues=false", "--plugins", plugins, "--out", "{root}/st"};

	const ShellCase cases[] = {
		// Limits: past the file size a write fails and says why; under a thread limit nothing
		// waits for ever, and what the run made is gone when it cannot go on.
		{.name = "file-size limit, run",
		 .arguments = withSegment({"--out", "{root}/uf/a/b"}),
		 .limits = {{RLIMIT_FSIZE, 100}},
		 .status = 1, .errorLines = 1, .errorText = kReasonFileTooLarge, .absent = {"uf"}},
		{.name = "thread limit, run", .arguments = withSegment({"--out", "{root}/tl/a/b"}),
		 .limits = {{RLIMIT_NPROC, 2}}, .unprivileged = true, .present = {"tl/a/b/seeds.mha"}},
		// The user's own thread count is kept: the runtime cannot start it and ends the run with
		// its own message (two lines of its own making), and the run's folders still go.
		{.name = "thread limit below the user's thread count, run", .arguments = withSegment({"--out", "{root}/tu/a/b"}),
		 .environment = {{"OMP_NUM_THREADS", "8"}}, .limits = {{RLIMIT_NPROC, 2}}, .unprivileged = true,
		 .status = 1, .errorLines = -1, .errorText = "libgomp: Thread creation failed", .absent = {"tu"}},
		{.name = "thread limit, slice",
		 .arguments = {"slice", "{root}/ball.mha", "--labels", "{root}/seeds.mha", "--png", "{root}/slice-tl.png",
					   "--plugins", mlOnly},
		 .limits = {{RLIMIT_NPROC, 4}}, .unprivileged = true,
		 .status = 0, .present = {"slice-tl.png"}},
		// Display and driver settings: the host draws on no screen, and a driver that cannot
		// give a context is one line naming why.
		{.name = "display platform bogus, listing", .arguments = listing,
		 .environment = {{"QT_QPA_PLATFORM", "bogus"}},
		 .orderedOutput = {"ML.MachineLearningModel"}},
		{.name = "display platform xcb without a display, listing", .arguments = listing,
		 .environment = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}},
		 .orderedOutput = {"ML.MachineLearningModel"}},
		{.name = "no EGL vendor, slice", .arguments = slice,
		 .environment = {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}},
		 .status = 1, .errorLines = 1, .errorText = "no OpenGL context: Cannot open the surfaceless EGL display",
		 .absent = {"slice.png"}},
		{.name = "unknown software driver, slice", .arguments = slice,
		 .environment = {{"GALLIUM_DRIVER", "bogus"}},
		 .status = 1, .errorLines = 1, .errorText = "(EGL_", .absent = {"slice.png"}},
		{.name = "unwritable shader cache, slice",
		 .arguments = {"slice", "{root}/ball.mha", "--labels", "{root}/seeds.mha", "--png", "{root}/slice-sc.png",
					   "--plugins", mlOnly},
		 .environment = {{"XDG_CACHE_HOME", "{root}/no-cache/cache"}}, .unprivileged = true,
		 .orderedOutput = {"wrote"}, .present = {"slice-sc.png"}},
		// Standard output that takes nothing: the listing or report is lost, which is a failure.
		{.name = "full standard output, listing", .arguments = listing, .standardOutput = "/dev/full",
		 .status = 1, .errorLines = 1, .errorText = "standard output: " + kReasonNoSpace},
		{.name = "closed standard output, listing", .arguments = listing, .standardOutput = "-",
		 .status = 1, .errorLines = 1, .errorText = "standard output: " + std::system_category().message(EBADF)},
		// Inputs the user may not read name the system's reason.
		{.name = "unreadable PNG", .arguments = {"algorithms", "{root}/locked.png", "--plugins", mlOnly},
		 .unprivileged = true, .status = 1, .errorLines = 1, .errorText = kReasonDenied},
		{.name = "unreadable MetaImage", .arguments = {"algorithms", "{root}/locked.mha", "--plugins", mlOnly},
		 .unprivileged = true, .status = 1, .errorLines = 1, .errorText = kReasonDenied},
		{.name = "unreadable NIfTI", .arguments = {"algorithms", "{root}/locked.nii", "--plugins", mlOnly},
		 .unprivileged = true, .status = 1, .errorLines = 1, .errorText = kReasonDenied},
		{.name = "input in a folder without search permission",
		 .arguments = {"algorithms", "{root}/closed/inside.mha", "--plugins", mlOnly},
		 .unprivileged = true, .status = 1, .errorLines = 1, .errorText = kReasonDenied},
		// One line per failure, in order with standard output.
		{.name = "a name holding a line break", .arguments = {"algorithms", "{root}/two\nlines.mha", "--plugins", mlOnly},
		 .status = 1, .errorLines = 1, .errorText = "two\\nlines.mha"},
		{.name = "missing plug-in folder", .arguments = {"run", "Seg.GraphBasedSegmentation", "{root}/ball.mha",
														  "--plugins", "{root}/nowhere", "--out", "{root}/np"},
		 .status = 1, .errorLines = 1, .errorText = "does not exist", .absent = {"np"}},
		{.name = "combined log", .arguments = withSegment({"--set", "noSuchKey=1", "--out", "{root}/cl"}),
		 .mergeOutput = true, .status = 1, .errorLines = 2,
		 .orderedOutput = {"loaded 2 input(s)", "quorvane: ", "noSuchKey"}, .absent = {"cl"}},
		// Signals: the folders the run made and its part files go, and the status tells the signal.
		{.name = "broken pipe on standard error",
		 .arguments = withSegment({"--set", "noSuchKey=1", "--out", "{root}/sp/a/b"}),
		 .closedErrorPipe = true, .status = 128 + SIGPIPE, .errorLines = -1, .absent = {"sp"}},
		{.name = "interrupt while loading", .arguments = withSegment({"--out", "{root}/si/a/b"}),
		 .stopAt = StopAt::InputOpened, .signal = SIGINT, .status = 128 + SIGINT, .absent = {"si"}},
		{.name = "interrupt while writing", .arguments = markBig,
		 .stopAt = StopAt::PartFileCreated, .signal = SIGINT, .status = 128 + SIGINT, .absent = {"st/big.mha"}},
		{.name = "terminate while writing", .arguments = markBig,
		 .stopAt = StopAt::PartFileCreated, .signal = SIGTERM, .status = 128 + SIGTERM, .absent = {"st/big.mha"}},
		{.name = "hang-up while writing", .arguments = markBig,
		 .stopAt = StopAt::PartFileCreated, .signal = SIGHUP, .status = 128 + SIGHUP, .absent = {"st/big.mha"}},
		// Another run removes the empty output folder this one made: it is made again.
		{.name = "output folder removed while computing", .arguments = withSegment({"--out", "{root}/gone"}),
		 .stopAt = StopAt::InputOpened, .removeOutputFolder = true, .present = {"gone/seeds.mha"}},
	};

	const bool runsAsRoot = ::geteuid() == 0;
	auto commandOf = [&](const ShellCase& c)
	{
		TestSupport::ShellCommand command;
		for (const std::string& a : hostCommand(c.arguments))
			command.arguments.push_back(withRoot(a, in.root));
		for (const auto& [name, value] : c.environment)
			command.environment[name] = value ? std::optional(withRoot(*value, in.root)) : std::nullopt;
		// LeakSanitizer's exit scan stops every thread: under a thread limit it cannot start its
		// own, and with the GL driver's workers still running at exit it crashes now and then.
		if (c.limits.end() != std::find_if(c.limits.begin(), c.limits.end(), [](const auto& l) { return l.first == RLIMIT_NPROC; }) ||
			c.arguments.front() == "slice")
		{
			const char* asan = std::getenv("ASAN_OPTIONS");
			command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
		}
		command.limits = c.limits;
		if (c.unprivileged && runsAsRoot)
		{
			command.user = 65534;
			command.group = 65534;
		}
		command.standardOutput = c.standardOutput;
		command.mergeOutput = c.mergeOutput;
		command.closedErrorPipe = c.closedErrorPipe;
		return command;
	};

	auto check = [&](const ShellCase& c, const TestSupport::ShellResult& r)
	{
		const std::string what = c.name + "\n--- out:\n" + r.out + "--- err:\n" + r.err;
		EXPECT_FALSE(r.hung) << what;
		EXPECT_EQ(r.shellStatus(), c.status) << what;
		if (c.errorLines >= 0)
		{
			EXPECT_EQ(TestSupport::lineCount(r.err), c.errorLines) << what;
		}
		EXPECT_NE(r.err.find(c.errorText), std::string::npos) << what;
		size_t at = 0;
		for (const std::string& text : c.orderedOutput)
		{
			at = (r.out + r.err).find(text, at);
			EXPECT_NE(at, std::string::npos) << "'" << text << "' in order: " << what;
			if (at == std::string::npos)
				break;
		}
		for (const std::string& path : c.absent)
			EXPECT_FALSE(fs::exists(root / path)) << path << ": " << what;
		for (const std::string& path : c.present)
			EXPECT_TRUE(fs::exists(root / path)) << path << ": " << what;
		EXPECT_EQ(leftoverTemporaries(root), std::vector<std::string>{}) << what;
	};

	// The cases that only wait run side by side; those that act at a moment run one at a time.
	const auto deadline = std::chrono::seconds(120);
	std::vector<std::pair<const ShellCase*, std::unique_ptr<TestSupport::ShellChild>>> running;
	// A thread limit is only sure to bite for a user that runs nothing else: nobody, when the
	// test runs as root; another user's own processes may already use up the limit.
	auto applies = [&](const ShellCase& c)
	{ return runsAsRoot || std::none_of(c.limits.begin(), c.limits.end(), [](const auto& l) { return l.first == RLIMIT_NPROC; }); };
	for (const ShellCase& c : cases)
		if (c.stopAt == StopAt::Never && applies(c))
			running.emplace_back(&c, std::make_unique<TestSupport::ShellChild>(commandOf(c)));
	std::vector<TestSupport::ShellResult> results;
	for (auto& [c, child] : running)
		results.push_back(child->finish(deadline));
	for (size_t i = 0; i < running.size(); ++i)
		check(*running[i].first, results[i]);

	for (const ShellCase& c : cases)
	{
		if (c.stopAt == StopAt::Never)
			continue;
		const fs::path watched = c.stopAt == StopAt::InputOpened ? fs::path(withRoot(c.arguments[2], root)) : root / "st";
		FileEvent event(watched, c.stopAt == StopAt::InputOpened ? IN_OPEN : IN_CREATE,
						c.stopAt == StopAt::InputOpened ? "" : ".part");
		TestSupport::ShellChild child(commandOf(c));
		const std::optional<std::string> name = event.wait(deadline);
		EXPECT_TRUE(name) << c.name << ": the moment never came";
		::kill(child.pid(), SIGSTOP);
		if (name && c.stopAt == StopAt::PartFileCreated)
		{
			EXPECT_TRUE(fs::exists(root / "st" / *name)) << c.name << ": stopped after the write";
		}
		if (c.removeOutputFolder)
		{
			const fs::path out = withRoot(c.arguments.back(), root);
			EXPECT_TRUE(fs::is_empty(out)) << c.name << ": stopped too late";
			fs::remove(out);
		}
		if (c.signal)
			::kill(child.pid(), c.signal);
		::kill(child.pid(), SIGCONT);
		check(c, child.finish(deadline));
	}
}
