#pragma once
// A file path in a per-process scratch folder under the system's temporary directory, so tests
// that run in parallel never share files. The folder is removed when the process that made it
// exits normally; a child forked from it leaves the folder to its parent.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport
{
	namespace Detail
	{
		/// The scratch folders this process made, removed at its exit.
		class ScratchFolders
		{
		public:
			~ScratchFolders()
			{
				if (::getpid() != m_owner)
					return;
				std::error_code ignored;
				for (const std::filesystem::path& dir : m_dirs)
					std::filesystem::remove_all(dir, ignored);
			}
			void add(const std::filesystem::path& dir)
			{
				for (const std::filesystem::path& known : m_dirs)
					if (known == dir)
						return;
				m_dirs.push_back(dir);
			}

		private:
			pid_t m_owner = ::getpid();
			std::vector<std::filesystem::path> m_dirs;
		};

		inline ScratchFolders& scratchFolders()
		{
			static ScratchFolders folders;
			return folders;
		}
	}

	/// `name` inside "<temp>/<folder>-<pid>", the folder created on first use.
	inline std::filesystem::path scratchPath(const std::string& folder, const std::string& name)
	{
		const auto dir = std::filesystem::temp_directory_path() / (folder + "-" + std::to_string(::getpid()));
		std::filesystem::create_directories(dir);
		Detail::scratchFolders().add(dir);
		return dir / name;
	}
}
