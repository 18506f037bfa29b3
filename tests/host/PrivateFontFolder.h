#pragma once
// A font folder of the test's own (a copy of one of the machine's fonts) and, for each run, a font
// configuration that lists only that folder with an empty cache folder of the run's own: what a run
// does to the font library's cache shows in what the configuration lists afterwards, and the
// system's caches are never touched.

#include "tests/support/ShellChild.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace HostTest
{
	class PrivateFontFolder
	{
	public:
		explicit PrivateFontFolder(const std::filesystem::path& folder)
			: m_folder(folder)
		{
			namespace fs = std::filesystem;
			m_fcList = programOnPath("fc-list");
			const fs::path font = machineFont();
			std::error_code ec;
			if (m_fcList.empty() || font.empty() || !fs::create_directories(m_folder, ec) ||
				!fs::copy_file(font, m_folder / font.filename(), ec))
				return;
			m_files.insert((m_folder / font.filename()).string());
		}

		/// Why the fonts cannot be checked on this machine; empty when they can.
		std::string problem() const
		{
			if (m_fcList.empty())
				return "the font library's fc-list is not installed (Debian's fontconfig package)";
			if (m_files.empty())
				return "no TrueType font under /usr/share/fonts to copy (Debian's fonts-dejavu-core package)";
			return {};
		}

		/// Writes a configuration for a run in `runFolder` (its cache folder empty); its path.
		std::filesystem::path configurationFor(const std::filesystem::path& runFolder) const
		{
			std::filesystem::create_directories(runFolder / "font-cache");
			const std::filesystem::path file = runFolder / "fonts.conf";
			std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
								<< "<fontconfig>\n  <dir>" << xmlText(m_folder.string()) << "</dir>\n  <cachedir>"
								<< xmlText((runFolder / "font-cache").string()) << "</cachedir>\n</fontconfig>\n";
			return file;
		}

		/// The files in the cache folder of `runFolder`'s configuration.
		static std::set<std::string> cacheFilesOf(const std::filesystem::path& runFolder)
		{
			std::set<std::string> files;
			std::error_code ec;
			for (const auto& e : std::filesystem::directory_iterator(runFolder / "font-cache", ec))
				files.insert(e.path().filename().string());
			return files;
		}

		/// The font files the configuration of `runFolder` lists now.
		std::set<std::string> listedBy(const std::filesystem::path& runFolder) const
		{
			TestSupport::ShellCommand command;
			command.arguments = {m_fcList, "-f", "%{file}\n"};
			command.environment["FONTCONFIG_FILE"] = (runFolder / "fonts.conf").string();
			const TestSupport::ShellResult r = TestSupport::ShellChild(command).finish(std::chrono::minutes(2));
			std::set<std::string> files;
			std::istringstream lines(r.out);
			for (std::string line; std::getline(lines, line);)
				if (!line.empty())
					files.insert(line);
			return files;
		}

		const std::set<std::string>& files() const { return m_files; }

	private:
		static std::string programOnPath(const std::string& name)
		{
			const char* path = std::getenv("PATH");
			std::istringstream folders(path ? path : "/usr/bin:/bin");
			for (std::string folder; std::getline(folders, folder, ':');)
				if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
					return (std::filesystem::path(folder) / name).string();
			return {};
		}

		/// A TrueType font of the machine: DejaVu Sans where it is installed, else the first found.
		static std::filesystem::path machineFont()
		{
			namespace fs = std::filesystem;
			const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
			std::error_code ec;
			if (fs::is_regular_file(dejavu, ec))
				return dejavu;
			std::set<fs::path> found;
			for (auto it = fs::recursive_directory_iterator("/usr/share/fonts", fs::directory_options::skip_permission_denied, ec);
				 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
				if (it->path().extension() == ".ttf")
					found.insert(it->path());
			return found.empty() ? fs::path() : *found.begin();
		}

		static std::string xmlText(const std::string& text)
		{
			std::string escaped;
			for (const char c : text)
				escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
			return escaped;
		}

		std::filesystem::path m_folder;
		std::string m_fcList;
		std::set<std::string> m_files;
	};
}
