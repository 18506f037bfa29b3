#include "host/OutputTarget.h"

#include "sdk/core/ExitCleanup.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	OutputTarget::OutputTarget(const std::vector<std::string>& inputs) : m_inputs(inputs.begin(), inputs.end()) {}

	bool OutputTarget::isInput(const fs::path& path) const
	{
		std::error_code ec;
		return std::any_of(m_inputs.begin(), m_inputs.end(),
						   [&](const fs::path& input) { return fs::equivalent(input, path, ec); });
	}

	std::string OutputTarget::problem(const fs::path& path) const
	{
		std::error_code ec;
		if (fs::is_symlink(path, ec))
			return "'" + path.string() + "' is a symbolic link; the host does not write through links";
		if (isInput(path))
			return "'" + path.string() + "' is an input file; the host never overwrites its inputs";
		if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
			return "'" + path.string() + "' exists and is not a regular file";
		return {};
	}

	fs::path OutputTarget::comparable(const fs::path& path)
	{
		std::error_code ec;
		const fs::path absolute = fs::absolute(path, ec);
		return (ec ? path : absolute).lexically_normal();
	}

	bool OutputTarget::isClaimed(const fs::path& path) const
	{
		return std::find(m_claimed.begin(), m_claimed.end(), comparable(path)) != m_claimed.end();
	}

	void OutputTarget::claim(const fs::path& path) { m_claimed.push_back(comparable(path)); }

	fs::path OutputTarget::claimFreeName(const fs::path& folder, const std::string& stem, const std::string& extension)
	{
		fs::path candidate = folder / (stem + extension);
		for (int k = 1; isInput(candidate) || isClaimed(candidate); ++k)
			candidate = folder / (stem + "-" + std::to_string(k) + extension);
		claim(candidate);
		return candidate;
	}

	OutputTarget::CreatedFolders::~CreatedFolders()
	{
		// Removing a folder fails while it holds anything: only empty ones go.
		std::error_code ec;
		for (auto folder = paths.rbegin(); folder != paths.rend(); ++folder)
			if (!fs::remove(*folder, ec))
				break;
		for (const fs::path& folder : paths)
			ExitCleanup::forgetFolder(folder);
	}

	std::error_code OutputTarget::CreatedFolders::createMissing(const fs::path& folder)
	{
		// The folders that do not exist yet are the ones to create, outermost first.
		std::error_code ec;
		std::vector<fs::path> missing;
		for (fs::path p = comparable(folder); !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
		{
			missing.insert(missing.begin(), p);
			if (p == p.parent_path())
				break;
		}
		std::error_code creating;
		for (const fs::path& p : missing)
		{
			// False without an error: another run created it meanwhile; it is not this run's.
			if (ExitCleanup::createFolder(p, creating))
				paths.push_back(p);
			else if (creating)
				break;
		}
		return creating;
	}

	std::string OutputTarget::prepareFolder(const fs::path& folder, CreatedFolders& created)
	{
		std::error_code ec;
		if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
			return "output folder '" + folder.string() + "' is not a folder";
		const std::error_code creating = created.createMissing(folder);
		if (creating || !fs::is_directory(folder, ec))
			return "cannot create output folder '" + folder.string() +
				   "': " + (creating ? creating.message() : ec ? ec.message() : "not a folder");
		// A folder may exist and still take no files (no permission, a read-only or special file
		// system): a file created and removed again shows that before anything is computed.
		std::random_device random;
		const fs::path probe = folder / (".quorvane-probe-" + std::to_string(random()) + std::to_string(random()));
		const int fd = ExitCleanup::createFile(probe, O_WRONLY | O_CLOEXEC, 0600);
		if (fd < 0)
			return "cannot write in output folder '" + folder.string() + "': " + std::system_category().message(errno);
		::close(fd);
		if (!ExitCleanup::removeFile(probe))
			return "cannot remove files in output folder '" + folder.string() + "': " + std::system_category().message(errno);
		return {};
	}

	std::string OutputTarget::stem(const fs::path& path)
	{
		std::string name = path.filename().string();
		std::string lower = name;
		std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
		for (const std::string& ext : ImageFileIO::extensions())
			if (lower.size() > ext.size() && lower.ends_with(ext))
				return name.substr(0, name.size() - ext.size());
		return path.stem().string();
	}
}
