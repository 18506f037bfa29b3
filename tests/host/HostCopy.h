#pragma once
// The build's host, its libraries and plug-ins laid out in a folder that every user may read and
// enter (bin/, lib/, plugins/), for runs as a user without privileges where the build lies in a
// folder shut to others (a checkout in root's home). Files are linked where the folder shares the
// build's file system, else copied.

#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <system_error>

namespace HostTest
{
	class HostCopy
	{
	public:
		HostCopy()
		{
			namespace fs = std::filesystem;
			if (!m_dir.isValid())
				return;
			const fs::path root = m_dir.path().toStdString();
			const fs::path host = QUORVANE_HOST_EXE;
			const fs::path folders[][2] = {{host.parent_path(), root / "bin"},
										   {host.parent_path().parent_path() / "lib", root / "lib"},
										   {QUORVANE_PLUGIN_DIR, root / "plugins"}};
			std::error_code ec;
			for (const auto& [from, to] : folders)
			{
				fs::create_directories(to, ec);
				fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
										fs::perms::others_read | fs::perms::others_exec, ec);
				if (ec)
					return;
				for (const fs::directory_entry& e : fs::directory_iterator(from, ec))
				{
					const bool wanted = from == host.parent_path() ? e.path().filename() == host.filename()
																   : e.path().extension() == ".so";
					if (!wanted || !e.is_regular_file())
						continue;
					if (std::error_code linkError; (fs::create_hard_link(e.path(), to / e.path().filename(), linkError), linkError))
						fs::copy_file(e.path(), to / e.path().filename(), ec);
					if (ec)
						return;
				}
				if (ec)
					return;
			}
			fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
									  fs::perms::others_read | fs::perms::others_exec, ec);
			m_root = ec ? fs::path() : root;
		}

		bool valid() const { return !m_root.empty(); }
		std::string host() const { return (m_root / "bin" / std::filesystem::path(QUORVANE_HOST_EXE).filename()).string(); }
		std::string libraries() const { return (m_root / "lib").string(); }
		std::string plugins() const { return (m_root / "plugins").string(); }

	private:
		QTemporaryDir m_dir;
		std::filesystem::path m_root;
	};
}
