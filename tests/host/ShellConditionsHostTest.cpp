// The host as a user's shell runs it: default signal actions, and one condition at a time applied
// to the host alone (a limit, a display or driver setting, an unwritable standard output, an
// unprivileged user, a signal at a chosen moment). Whatever the condition, the host ends with the
// status a shell expects, at most one line on standard error, and no part file or folder of its
// own left behind. Each case writes into a folder of its own and sees only the environment it
// sets: the test's own (a thread count, a locale) does not reach the host.
#include "BallInputs.h"
#include "HostLeftovers.h"
#include "OtherUsers.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/support/PngBytes.h"
#include "tests/support/ShellChild.h"
#include "tests/support/SystemMessage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// Where the host is held while it runs (see QUORVANE_HOLD_AT): there `signal` is sent, or the
	/// output folder replaced, and it goes on.
	enum class HoldAt
	{
		Never,
		InputRead, ///< the first input is about to be read: after the output folder was made, before any output
		PartFile,  ///< a part file was created: in the middle of a write
	};

	/// What takes the place of the output folder the run made while it is held.
	enum class Replace
	{
		Nothing,
		Removed,    ///< another run removed it
		UsersFile,  ///< a regular file of the user's
		UsersLink,  ///< a symbolic link to a folder of the user's, "{dir}/elsewhere"
	};

	struct ShellCase
	{
		std::string name;
		std::vector<std::string> arguments; ///< after the host's path; "{root}" is the inputs' folder, "{dir}" the case's own
		std::map<std::string, std::optional<std::string>> environment = {};
		std::vector<std::pair<int, rlim_t>> limits = {};
		bool unprivileged = false; ///< as a user without privileges (one of its own, when the test runs as root)
		std::string standardOutput = {};
		bool mergeOutput = false;
		bool closedErrorPipe = false;
		HoldAt holdAt = HoldAt::Never;
		int signal = 0;
		Replace replace = Replace::Nothing; ///< the output folder, the last argument
		std::string needs = {}; ///< "decimal-comma locale": runs only where one can be made

		int status = 0;            ///< as the shell shows it
		int errorLines = 0;        ///< lines on standard error
		std::string errorText = {}; ///< found in the line
		std::vector<std::string> orderedOutput = {}; ///< found in this order in the captured output
		std::vector<std::string> absent = {};  ///< under {dir}, gone after the run
		std::vector<std::string> present = {}; ///< under {dir}, there after the run
	};

	const std::string kReasonFileTooLarge = std::system_category().message(EFBIG);
	const std::string kReasonNoSpace = std::system_category().message(ENOSPC);
	const std::string kReasonDenied = std::system_category().message(EACCES);

	/// The inputs every case reads, in a folder any user may read: the ball and its seeds, a
	/// label map of 8 MB, inputs nobody but root could read, a folder that an unprivileged run
	/// cannot write in, plug-in folders that are empty, cannot be listed or hold a library that
	/// cannot be loaded, a label map holding a fraction, gzip data with a wrong checksum, a PNG of
	/// a few bytes that would take gigabytes, and a locale with a decimal comma where the system
	/// can make one.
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
			// The small plug-in alone, for cases that list or read but run nothing; the links lead
			// into the copy of the plug-ins that other users may reach.
			const fs::path ml = fs::path(HostTest::hostCopyForEveryone().plugins()) / "libQuorvaneMLPlugin.so";
			fs::create_directories(root / "ml-only");
			fs::create_symlink(ml, root / "ml-only" / "libQuorvaneMLPlugin.so");
			fs::create_directories(root / "no-plugins");
			// The small plug-in beside a library that cannot be loaded.
			fs::create_directories(root / "broken-plugin");
			fs::create_symlink(ml, root / "broken-plugin" / "libQuorvaneMLPlugin.so");
			std::ofstream(root / "broken-plugin" / "libBroken.so") << "not a library\n";
			fs::create_directories(root / "unlisted");
			fs::create_symlink(ml, root / "unlisted" / "libQuorvaneMLPlugin.so");
			// Search but no read permission: the folder is there and cannot be listed.
			fs::permissions(root / "unlisted", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

			auto fraction = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 4, 4, 1));
			fraction->pointer()[5] = 7.955202f;
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(fraction))), root / "fraction.mha"));
			EXPECT_TRUE(ImageFileIO::write(flatSet, root / "damaged.nii.gz"));
			{
				// The gzip trailer ends with the data's CRC-32 and length, four bytes each.
				std::fstream damaged(root / "damaged.nii.gz", std::ios::binary | std::ios::in | std::ios::out);
				damaged.seekg(-8, std::ios::end);
				const char crc = char(damaged.get() ^ 0x01);
				damaged.seekp(-8, std::ios::end);
				damaged.put(crc);
			}
			// 1-bit grey, 32768 pixels square: 4 KiB a row decoded and 1 GiB kept, in a file of a few bytes.
			std::ofstream(root / "huge-1bit.png", std::ios::binary)
				<< TestSupport::pngBytes({.width = 32768, .height = 32768, .bitDepth = 1, .colourType = 0}, {});

			// A locale with a decimal comma, made from the system's sources when it has them.
			const fs::path locales = root / "locales";
			fs::create_directories(locales);
			// Started without a shell: the folder's path may hold any character.
			TestSupport::ShellCommand make;
			make.arguments = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()};
			TestSupport::ShellChild(make).finish(std::chrono::minutes(5));
			if (fs::exists(locales / "de_DE.UTF-8" / "LC_NUMERIC"))
				decimalComma = {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}};

			writeTube();
			fs::create_directories(root / "rows");
			// Everyone may read the inputs and write outputs in the cases' folders.
			fs::permissions(root, fs::perms::all);
			fs::permissions(root / "rows", fs::perms::all);
		}
		~ShellInputs()
		{
			std::error_code ec;
			fs::permissions(root / "closed", fs::perms::owner_all, ec);
			fs::permissions(root / "unlisted", fs::perms::owner_all, ec);
		}

		/// The environment that selects the decimal-comma locale; empty where none could be made.
		std::map<std::string, std::optional<std::string>> decimalComma;
	};

	/// `text` with "{root}" and "{dir}" replaced.
	std::string withFolders(std::string text, const fs::path& root, const fs::path& dir)
	{
		for (const auto& [name, folder] : {std::pair{"{root}", root}, std::pair{"{dir}", dir}})
			for (size_t at; (at = text.find(name)) != std::string::npos;)
				text.replace(at, std::string(name).size(), folder.string());
		return text;
	}

	/// Waits until the child stops or ends, leaving its status to be collected; whether it stopped.
	bool waitUntilHeld(pid_t pid, std::chrono::milliseconds deadline)
	{
		const auto end = std::chrono::steady_clock::now() + deadline;
		while (std::chrono::steady_clock::now() < end)
		{
			siginfo_t info = {};
			if (::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT | WNOHANG) != 0)
				return false;
			if (info.si_pid == pid)
				return info.si_code == CLD_STOPPED;
			::poll(nullptr, 0, 5);
		}
		return false;
	}


	std::vector<std::string> hostCommand(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> command = {QUORVANE_HOST_EXE};
		command.insert(command.end(), arguments.begin(), arguments.end());
		return command;
	}
}

namespace
{
	/// Why a user without privileges cannot run the host and read the inputs here; empty when it
	/// can, or when the test does not run as root (then such cases run as the test's own user).
	std::string unprivilegedCannotRun(const fs::path& root, const HostTest::OtherUsers& users)
	{
		if (::geteuid() != 0)
			return {};
		if (!users.problem().empty())
			return users.problem();
		std::vector<std::unique_ptr<TestSupport::ShellChild>> probes;
		for (const std::vector<std::string>& arguments :
			 {std::vector<std::string>{"plugins", "--plugins", QUORVANE_PLUGIN_DIR},
			  std::vector<std::string>{"algorithms", (root / "ball.mha").string(), "--plugins", (root / "ml-only").string()}})
		{
			TestSupport::ShellCommand probe;
			probe.arguments = hostCommand(arguments);
			users.runAs(0, probe);
			probes.push_back(std::make_unique<TestSupport::ShellChild>(probe));
		}
		for (auto& probe : probes)
		{
			const TestSupport::ShellResult r = probe->finish(std::chrono::seconds(120));
			// The program or its libraries cannot be executed (127), or a folder on the way is shut:
			// the dynamic loader names the reason in English, the host in the user's language.
			const bool denied = r.err.find(kReasonDenied) != std::string::npos ||
								r.err.find(TestSupport::childSystemMessage(EACCES)) != std::string::npos;
			if (r.shellStatus() == 127 || (r.shellStatus() != 0 && denied))
				return "user " + std::to_string(users.user(0)) + " cannot run the host on the inputs in " +
					   root.string() + " (status " + std::to_string(r.shellStatus()) +
					   (r.err.empty() ? "" : ": " + r.err) + ")";
		}
		return {};
	}

	/// Variables of the test's own environment that would change what the host does: the thread
	/// runtime's settings, the software GL driver's threads and the locale. A case that wants one
	/// sets it.
	bool fromTheTestsEnvironmentOnly(const std::string& name)
	{
		return name.starts_with("OMP_") || name.starts_with("GOMP_") || name.starts_with("LP_") ||
			   name.starts_with("LC_") || name == "LANG" ||
			   name == "LANGUAGE" || name == "LOCPATH" || name == "QUORVANE_HOLD_AT";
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
											"{dir}/slice.png", "--plugins", mlOnly};
	const std::vector<std::string> listing = {"algorithms", "--plugins", mlOnly};
	// The driver's shader cache settings of a row, the others of the test's environment unset.
	auto shaderCache = [](std::map<std::string, std::optional<std::string>> settings)
	{
		for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE", "XDG_CACHE_HOME"})
			settings.emplace(name, std::nullopt);
		return settings;
	};
	const std::vector<std::string> centerline = {"run", "Seg.CenterlineExtraction", "{root}/tube.mha", "--set",
												 "Points=0 0 -12 0 0 12", "--plugins", plugins, "--quiet", "--out", "{dir}/c"};
	const std::vector<std::string> markBig = {"run", "Seg.MarkAsLabelMap", "{root}/big.mha", "--set",
											  "swapBackgroundValues=false", "--plugins", plugins, "--out", "{dir}"};

	const ShellCase cases[] = {
		// Limits: past the file size a write fails and says why; under a thread limit nothing
		// waits for ever, and what the run made is gone when it cannot go on.
		{.name = "file-size limit, run",
		 .arguments = withSegment({"--out", "{dir}/uf/a/b"}),
		 .limits = {{RLIMIT_FSIZE, 100}},
		 .status = 1, .errorLines = 1, .errorText = kReasonFileTooLarge, .absent = {"uf"}},
		{.name = "thread limit, run", .arguments = withSegment({"--out", "{dir}/tl/a/b"}),
		 .limits = {{RLIMIT_NPROC, 2}}, .unprivileged = true, .present = {"tl/a/b/seeds.mha"}},
		// A thread count the user asks for beyond what the limit lets start is kept to the threads
		// that can start, whatever the machine's load: the run succeeds instead of the runtime
		// ending it.
		{.name = "thread limit below the user's thread count, run", .arguments = withSegment({"--out", "{dir}/tu/a/b"}),
		 .environment = {{"OMP_NUM_THREADS", "8"}}, .limits = {{RLIMIT_NPROC, 2}}, .unprivileged = true,
		 .present = {"tu/a/b/seeds.mha"}},
		{.name = "thread limit below the user's nested thread counts, run", .arguments = withSegment({"--out", "{dir}/tn/a/b"}),
		 .environment = {{"OMP_NUM_THREADS", "1,8"}}, .limits = {{RLIMIT_NPROC, 2}}, .unprivileged = true,
		 .present = {"tn/a/b/seeds.mha"}},
		{.name = "thread limit, slice", .arguments = slice,
		 .limits = {{RLIMIT_NPROC, 4}}, .unprivileged = true,
		 .status = 0, .present = {"slice.png"}},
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
		 .status = 1, .errorLines = 1, .errorText = "(EGL_NOT_INITIALIZED) under GALLIUM_DRIVER='bogus'", .absent = {"slice.png"}},
		{.name = "unwritable shader cache, slice", .arguments = slice,
		 .environment = {{"XDG_CACHE_HOME", "{root}/no-cache/cache"}}, .unprivileged = true,
		 .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		// The driver makes only the last level of the folder it is given, and the user's own
		// folder too: where it cannot, the cache is off rather than the driver's line printed.
		{.name = "the user's shader cache folder inside a missing folder, slice", .arguments = slice,
		 .environment = shaderCache({{"MESA_SHADER_CACHE_DIR", "{dir}/missing/cache"}}),
		 .orderedOutput = {"wrote"}, .absent = {"missing"}, .present = {"slice.png"}},
		{.name = "the user's shader cache folder is a file, slice", .arguments = slice,
		 .environment = shaderCache({{"MESA_SHADER_CACHE_DIR", "{root}/ball.mha"}}),
		 .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		{.name = "the user's shader cache folder set empty, slice", .arguments = slice,
		 .environment = shaderCache({{"MESA_SHADER_CACHE_DIR", ""}}), .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		{.name = "the user's unwritable shader cache folder, slice", .arguments = slice,
		 .environment = shaderCache({{"MESA_SHADER_CACHE_DIR", "{root}/no-cache/cache"}}), .unprivileged = true,
		 .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		{.name = "cache home two levels below a missing folder, slice", .arguments = slice,
		 .environment = shaderCache({{"XDG_CACHE_HOME", "{dir}/missing/cache"}}),
		 .orderedOutput = {"wrote"}, .absent = {"missing"}, .present = {"slice.png"}},
		// A file system that makes no folder, whatever its permissions say to a privileged user.
		{.name = "cache home in the process file system, slice", .arguments = slice,
		 .environment = shaderCache({{"XDG_CACHE_HOME", "/proc"}}), .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		{.name = "cache home missing in the process file system, slice", .arguments = slice,
		 .environment = shaderCache({{"XDG_CACHE_HOME", "/proc/self/fd/999"}}), .orderedOutput = {"wrote"},
		 .present = {"slice.png"}},
		{.name = "cache home set empty, slice", .arguments = slice, .environment = shaderCache({{"XDG_CACHE_HOME", ""}}),
		 .orderedOutput = {"wrote"}, .present = {"slice.png"}},
		// The folder's older variable still names the folder the cache is made in.
		{.name = "the shader cache folder's older variable, slice", .arguments = slice,
		 .environment = shaderCache({{"MESA_GLSL_CACHE_DIR", "{dir}/older"}}),
		 .orderedOutput = {"wrote"}, .present = {"slice.png", "older/mesa_shader_cache"}},
		// The driver's settings of what its contexts offer: a change of its extensions (turning one
		// off can end the process by a fault while the first context is made) is taken out with the
		// host's warning. The driver reads its version settings itself and names one it cannot
		// read in its own lines; a context that offers less than the drawing needs (OpenGL 4.5 in
		// the core profile, shading language 4.50), or none made, is the host's line naming the
		// settings the user made.
		{.name = "an extension turned off, slice", .arguments = slice,
		 .environment = {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float"}}, .errorLines = 1,
		 .errorText = "warning: MESA_EXTENSION_OVERRIDE='-GL_ARB_texture_float'", .present = {"slice.png"}},
		{.name = "an extension turned off, centerline", .arguments = centerline,
		 .environment = {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_framebuffer_object -GL_ARB_vertex_shader"}}, .errorLines = 1,
		 .errorText = "warning: MESA_EXTENSION_OVERRIDE='-GL_ARB_framebuffer_object -GL_ARB_vertex_shader'",
		 .present = {"c/output-0-Centerline.ply"}},
		{.name = "an extension the driver does not know turned on, slice", .arguments = slice,
		 .environment = {{"MESA_EXTENSION_OVERRIDE", "GL_ARB_bogus"}}, .errorLines = 1,
		 .errorText = "warning: MESA_EXTENSION_OVERRIDE='GL_ARB_bogus'", .present = {"slice.png"}},
		{.name = "an unreadable OpenGL version, slice", .arguments = slice,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "garbage"}}, .errorLines = -1,
		 .errorText = "error: invalid value for MESA_GL_VERSION_OVERRIDE: garbage", .present = {"slice.png"}},
		{.name = "an unreadable shading language version, centerline", .arguments = centerline,
		 .environment = {{"MESA_GLSL_VERSION_OVERRIDE", ""}}, .errorLines = -1,
		 .errorText = "error: invalid value for MESA_GLSL_VERSION_OVERRIDE: ", .present = {"c/output-0-Centerline.ply"}},
		{.name = "an unreadable forced shading language version, slice", .arguments = slice,
		 .environment = {{"force_glsl_version", " 4x"}}, .errorLines = -1,
		 .errorText = "illegal environment value for force_glsl_version: \" 4x\"", .present = {"slice.png"}},
		{.name = "an OpenGL version below the drawing's, slice", .arguments = slice,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "3.3"}}, .status = 1, .errorLines = 1,
		 .errorText = "MESA_GL_VERSION_OVERRIDE='3.3'", .absent = {"slice.png"}},
		{.name = "OpenGL 4.4, slice", .arguments = slice,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "4.4"}}, .status = 1, .errorLines = 1,
		 .errorText = "MESA_GL_VERSION_OVERRIDE='4.4'", .absent = {"slice.png"}},
		{.name = "OpenGL 4.5, slice", .arguments = slice,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "4.5"}}, .present = {"slice.png"}},
		{.name = "the compatibility profile, centerline", .arguments = centerline,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "4.5COMPAT"}}, .status = 1, .errorLines = 1,
		 .errorText = "no core profile) offers less than the OpenGL 4.5 core profile the drawing needs under "
					  "MESA_GL_VERSION_OVERRIDE='4.5COMPAT'",
		 .absent = {"c"}},
		{.name = "a shading language version below the drawing's, slice", .arguments = slice,
		 .environment = {{"MESA_GLSL_VERSION_OVERRIDE", "110"}}, .status = 1, .errorLines = 1,
		 .errorText = "MESA_GLSL_VERSION_OVERRIDE='110'", .absent = {"slice.png"}},
		{.name = "a software driver without the drawing's profile, slice", .arguments = slice,
		 .environment = {{"GALLIUM_DRIVER", "softpipe"}}, .status = 1, .errorLines = 1,
		 .errorText = "GALLIUM_DRIVER='softpipe'", .absent = {"slice.png"}},
		// Versions the drawing can use, and another configuration option of the driver's.
		{.name = "a later OpenGL version, slice", .arguments = slice,
		 .environment = {{"MESA_GL_VERSION_OVERRIDE", "4.6"}}, .present = {"slice.png"}},
		{.name = "a configuration option of the driver's, centerline", .arguments = centerline,
		 .environment = {{"vblank_mode", "0"}}, .present = {"c/output-0-Centerline.ply"}},
		{.name = "the driver's platform variable, slice", .arguments = slice,
		 .environment = {{"EGL_PLATFORM", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, .present = {"slice.png"}},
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
		// Inputs that are damaged or would take more memory than they are worth say so.
		{.name = "gzip NIfTI with a wrong checksum", .arguments = {"algorithms", "{root}/damaged.nii.gz", "--plugins", mlOnly},
		 .status = 1, .errorLines = 1, .errorText = "the compressed data are damaged"},
		{.name = "PNG of a few bytes that would take gigabytes",
		 .arguments = {"algorithms", "{root}/huge-1bit.png", "--plugins", mlOnly},
		 .status = 1, .errorLines = 1, .errorText = "too large"},
		// Messages read the same in every locale.
		{.name = "decimal-comma locale, a fraction as a label",
		 .arguments = withSegment({"--labels", "{root}/fraction.mha", "--out", "{dir}/dc"}),
		 .needs = "decimal-comma locale", .status = 1, .errorLines = 1, .errorText = "value 7.955202 is not a label",
		 .absent = {"dc"}},
		// A setting's published range is read as numbers there too, so a value outside it is refused.
		{.name = "decimal-comma locale, a setting outside its range",
		 .arguments = {"run", "Seg.ConvolutionalCRF", "{root}/ball.mha", "{root}/ball.mha", "--set", "adaptiveness=5",
					   "--plugins", plugins, "--out", "{dir}/dr"},
		 .needs = "decimal-comma locale", .status = 1, .errorLines = 1, .errorText = "outside the range from 0 to 1",
		 .absent = {"dr"}},
		// One line per failure, in order with standard output.
		{.name = "a name holding a line break", .arguments = {"algorithms", "{root}/two\nlines.mha", "--plugins", mlOnly},
		 .status = 1, .errorLines = 1, .errorText = "two\\nlines.mha"},
		{.name = "missing plug-in folder", .arguments = {"run", "Seg.GraphBasedSegmentation", "{root}/ball.mha",
														  "--plugins", "{root}/nowhere", "--out", "{dir}/np"},
		 .status = 1, .errorLines = 1, .errorText = "does not exist", .absent = {"np"}},
		// A plug-in folder without plug-ins, or one that cannot be listed, is a failure with its reason.
		{.name = "empty plug-in folder, plugins", .arguments = {"plugins", "--plugins", "{root}/no-plugins"},
		 .status = 1, .errorLines = 1, .errorText = "holds no plug-in"},
		{.name = "empty plug-in folder, algorithms", .arguments = {"algorithms", "--plugins", "{root}/no-plugins"},
		 .status = 1, .errorLines = 1, .errorText = "holds no plug-in"},
		{.name = "plug-in folder that cannot be listed, run",
		 .arguments = {"run", "Seg.GraphBasedSegmentation", "{root}/ball.mha", "--plugins", "{root}/unlisted", "--out",
					   "{dir}/ul"},
		 .unprivileged = true, .status = 1, .errorLines = 1, .errorText = "cannot list plug-in folder", .absent = {"ul"}},
		// The algorithm's plug-in could not be loaded: the loader's line says why, and no other follows.
		{.name = "plug-in that cannot be loaded, run its algorithm",
		 .arguments = {"run", "Seg.GraphBasedSegmentation", "{root}/ball.mha", "--plugins", "{root}/broken-plugin", "--out",
					   "{dir}/bp"},
		 .status = 1, .errorLines = 1, .errorText = "libBroken.so: cannot be loaded", .absent = {"bp"}},
		// A slice needs no plug-in: the loader's problem is no line of its own when the slice fails.
		{.name = "plug-in that cannot be loaded, slice of a missing image",
		 .arguments = {"slice", "{root}/missing.mha", "--labels", "{root}/seeds.mha", "--png", "{dir}/bs.png",
					   "--plugins", "{root}/broken-plugin"},
		 .status = 1, .errorLines = 1, .errorText = "missing.mha", .absent = {"bs.png"}},
		{.name = "combined log", .arguments = withSegment({"--set", "noSuchKey=1", "--out", "{dir}/cl"}),
		 .mergeOutput = true, .status = 1, .errorLines = 2,
		 .orderedOutput = {"loaded 2 input(s)", "quorvane: ", "noSuchKey"}, .absent = {"cl"}},
		// Signals: the folders the run made and its part files go, and the status tells the signal.
		{.name = "broken pipe on standard error",
		 .arguments = withSegment({"--set", "noSuchKey=1", "--out", "{dir}/sp/a/b"}),
		 .closedErrorPipe = true, .status = 128 + SIGPIPE, .errorLines = -1, .absent = {"sp"}},
		{.name = "interrupt while loading", .arguments = withSegment({"--out", "{dir}/si/a/b"}),
		 .holdAt = HoldAt::InputRead, .signal = SIGINT, .status = 128 + SIGINT, .absent = {"si"}},
		{.name = "interrupt while writing", .arguments = markBig,
		 .holdAt = HoldAt::PartFile, .signal = SIGINT, .status = 128 + SIGINT, .absent = {"big.mha"}},
		{.name = "terminate while writing", .arguments = markBig,
		 .holdAt = HoldAt::PartFile, .signal = SIGTERM, .status = 128 + SIGTERM, .absent = {"big.mha"}},
		{.name = "hang-up while writing", .arguments = markBig,
		 .holdAt = HoldAt::PartFile, .signal = SIGHUP, .status = 128 + SIGHUP, .absent = {"big.mha"}},
		// Another run removes the empty output folder this one made: it is made again. A file or
		// link of the user's put in its place is never removed.
		{.name = "output folder removed while computing", .arguments = withSegment({"--out", "{dir}/gone"}),
		 .holdAt = HoldAt::InputRead, .replace = Replace::Removed, .present = {"gone/seeds.mha"}},
		{.name = "output folder replaced by the user's file", .arguments = withSegment({"--out", "{dir}/o"}),
		 .holdAt = HoldAt::InputRead, .replace = Replace::UsersFile, .status = 1, .errorLines = 1,
		 .errorText = std::system_category().message(ENOTDIR), .present = {"o"}},
		{.name = "output folder replaced by the user's link", .arguments = withSegment({"--out", "{dir}/lo"}),
		 .holdAt = HoldAt::InputRead, .replace = Replace::UsersLink, .present = {"lo", "elsewhere/seeds.mha"}},
	};

	const bool runsAsRoot = ::geteuid() == 0;
	// Each case run as a user without privileges has a user of its own.
	std::map<const ShellCase*, size_t> userOf;
	for (const ShellCase& c : cases)
		if (c.unprivileged)
			userOf.emplace(&c, userOf.size());
	const HostTest::OtherUsers users(userOf.size());
	const std::string unprivilegedProblem = unprivilegedCannotRun(root, users);
	if (!unprivilegedProblem.empty())
		std::cout << "[ SKIPPED  ] the cases run as a user without privileges: " << unprivilegedProblem << "\n";
	if (in.decimalComma.empty())
		std::cout << "[ SKIPPED  ] the cases that need a decimal-comma locale: localedef cannot make de_DE.UTF-8 here\n";
	auto folderOf = [&](const ShellCase& c) { return root / "rows" / std::to_string(&c - cases); };
	auto commandOf = [&](const ShellCase& c)
	{
		const fs::path dir = folderOf(c);
		TestSupport::ShellCommand command;
		for (const std::string& a : hostCommand(c.arguments))
			command.arguments.push_back(withFolders(a, root, dir));
		for (char** e = environ; *e; ++e)
			if (const std::string name = std::string(*e).substr(0, std::string(*e).find('=')); fromTheTestsEnvironmentOnly(name))
				command.environment[name] = std::nullopt;
		if (!c.needs.empty())
			for (const auto& [name, value] : in.decimalComma)
				command.environment[name] = value;
		for (const auto& [name, value] : c.environment)
			command.environment[name] = value ? std::optional(withFolders(*value, root, dir)) : std::nullopt;
		if (c.holdAt != HoldAt::Never)
			command.environment["QUORVANE_HOLD_AT"] = c.holdAt == HoldAt::InputRead ? "input-read" : "part-file";
		// LeakSanitizer's exit scan stops every thread: under a thread limit it cannot start its
		// own, and with the GL driver's workers still running at exit it crashes now and then.
		// The C library keeps the list of a loaded locale's names for good, which it reports.
		if (c.limits.end() != std::find_if(c.limits.begin(), c.limits.end(), [](const auto& l) { return l.first == RLIMIT_NPROC; }) ||
			c.arguments.front() == "slice" || !c.needs.empty())
		{
			const char* asan = std::getenv("ASAN_OPTIONS");
			command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
		}
		command.limits = c.limits;
		if (c.unprivileged && runsAsRoot)
			users.runAs(userOf.at(&c), command);
		command.standardOutput = c.standardOutput;
		command.mergeOutput = c.mergeOutput;
		command.closedErrorPipe = c.closedErrorPipe;
		return command;
	};

	auto check = [&](const ShellCase& c, const TestSupport::ShellResult& r)
	{
		const fs::path dir = folderOf(c);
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
			EXPECT_FALSE(fs::exists(fs::symlink_status(dir / path))) << path << ": " << what;
		for (const std::string& path : c.present)
			EXPECT_TRUE(fs::exists(dir / path)) << path << ": " << what;
		EXPECT_EQ(HostTest::leftoverTemporaries(dir), std::vector<std::string>{}) << what;
	};

	// A thread limit is only sure to bite for a user that runs nothing else: one of the users taken
	// above, when the test runs as root; another user's own processes may already use up the limit.
	auto applies = [&](const ShellCase& c)
	{
		if (c.unprivileged && !unprivilegedProblem.empty())
			return false;
		if (!c.needs.empty() && in.decimalComma.empty())
			return false;
		return runsAsRoot || std::none_of(c.limits.begin(), c.limits.end(), [](const auto& l) { return l.first == RLIMIT_NPROC; });
	};
	for (const ShellCase& c : cases)
	{
		fs::create_directories(folderOf(c));
		fs::permissions(folderOf(c), fs::perms::all);
	}

	// The cases that only wait run a few side by side (each host starts its own threads: all at
	// once, and more so with other copies of the test, they would crowd the machine); those that
	// act at a moment run one at a time. The deadline only catches a host that hangs.
	const auto deadline = std::chrono::seconds(600);
	constexpr size_t atOnce = 4;
	std::deque<std::pair<const ShellCase*, std::unique_ptr<TestSupport::ShellChild>>> running;
	auto finishOldest = [&]
	{
		check(*running.front().first, running.front().second->finish(deadline));
		running.pop_front();
	};
	for (const ShellCase& c : cases)
		if (c.holdAt == HoldAt::Never && applies(c))
		{
			if (running.size() == atOnce)
				finishOldest();
			running.emplace_back(&c, std::make_unique<TestSupport::ShellChild>(commandOf(c)));
		}
	while (!running.empty())
		finishOldest();

	for (const ShellCase& c : cases)
	{
		if (c.holdAt == HoldAt::Never || !applies(c))
			continue;
		TestSupport::ShellChild child(commandOf(c));
		// The host stops itself at the moment: nothing of what follows it has happened yet.
		const bool held = waitUntilHeld(child.pid(), deadline);
		EXPECT_TRUE(held) << c.name << ": the moment never came";
		if (held && c.replace != Replace::Nothing)
		{
			const fs::path out = withFolders(c.arguments.back(), root, folderOf(c));
			EXPECT_TRUE(fs::is_empty(out)) << c.name << ": held too late";
			fs::remove(out);
			if (c.replace == Replace::UsersFile)
				std::ofstream(out) << "the user's own data\n";
			if (c.replace == Replace::UsersLink)
			{
				fs::create_directories(folderOf(c) / "elsewhere");
				fs::create_directory_symlink(folderOf(c) / "elsewhere", out);
			}
		}
		if (held && c.signal)
			::kill(child.pid(), c.signal);
		::kill(child.pid(), SIGCONT);
		check(c, child.finish(deadline));
	}
}
