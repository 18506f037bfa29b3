#include "host/OutputTarget.h"

#include "sdk/core/ExitCleanup.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		/// How often the folders of an output path are looked at and created before a folder
		/// that vanished each time is taken as a failure.
		constexpr int kFolderWalks = 64;
	}

	OutputTarget::OutputTarget(const std::vector<std::string>& inputs)
	{
		// Each input is identified once, by its device and inode: a name is then checked with one
		// look-up instead of a comparison with every input.
		for (const std::string& input : inputs)
			for (const fs::path& file : ImageFileIO::filesRead(input))
				if (const std::optional<FileIdentity> identity = identityOf(file))
					m_inputs.insert(*identity);
	}

	std::optional<OutputTarget::FileIdentity> OutputTarget::identityOf(const fs::path& path)
	{
		struct stat status = {};
		if (::stat(path.c_str(), &status) != 0)
			return std::nullopt;
		return FileIdentity{status.st_dev, status.st_ino};
	}

	bool OutputTarget::isInput(const fs::path& path) const
	{
		const std::optional<FileIdentity> identity = identityOf(path);
		return identity && m_inputs.contains(*identity);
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
		const size_t longest = nameMax(path.parent_path().empty() ? fs::path(".") : path.parent_path());
		if (path.filename().native().size() > longest)
			return "'" + path.string() + "' has a name of " + std::to_string(path.filename().native().size()) +
				   " bytes; the folder takes at most " + std::to_string(longest);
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
		return m_claimed.contains(comparable(path));
	}

	void OutputTarget::claim(const fs::path& path) { m_claimed.insert(comparable(path)); }

	fs::path OutputTarget::claimFreeName(const fs::path& folder, const std::string& stem, const std::string& extension)
	{
		const size_t longest = nameMax(folder);
		fs::path candidate = folder / composeName(stem, "", extension, longest);
		for (int k = 1; isInput(candidate) || isClaimed(candidate); ++k)
			candidate = folder / composeName(stem, "-" + std::to_string(k), extension, longest);
		claim(candidate);
		return candidate;
	}

	std::string OutputTarget::composeName(const std::string& stem, const std::string& suffix,
										  const std::string& extension, size_t maxBytes)
	{
		const size_t fixed = suffix.size() + extension.size();
		size_t keep = stem.size();
		if (fixed + keep > maxBytes)
		{
			keep = maxBytes > fixed ? maxBytes - fixed : 0;
			// Continuation bytes (10xxxxxx) belong to the character before them.
			while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
				--keep;
		}
		return stem.substr(0, keep) + suffix + extension;
	}

	size_t OutputTarget::nameMax(const fs::path& folder)
	{
		const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
		return longest > 0 ? size_t(longest) : 255;
	}

	OutputTarget::CreatedFolders::~CreatedFolders()
	{
		// rmdir removes empty folders only: one that holds anything, or a file or link another
		// process put in its place meanwhile, stays.
		for (auto folder = paths.rbegin(); folder != paths.rend(); ++folder)
			if (::rmdir(folder->c_str()) != 0)
				break;
		for (const fs::path& folder : paths)
			ExitCleanup::forgetFolder(folder);
	}

	std::error_code OutputTarget::CreatedFolders::createMissing(const fs::path& folder)
	{
		// The folders that do not exist yet are the ones this run creates, outermost first. The
		// path is followed as the system resolves it, name by name: after a link, ".." leads out
		// of where the link points, not back to the link's own folder.
		std::error_code ec;
		const fs::path absolute = fs::absolute(folder, ec);
		const fs::path& whole = ec ? folder : absolute;
		std::error_code creating;
		// Another run that created a folder of this path removes it when it ends without writing,
		// also between this run's look at the path and the creation of the next folder inside it
		// (which then fails with "no such file"): the path is then looked at again. Each run
		// removes its folders once, so a few walks suffice; a path that stays broken (a link to
		// nowhere) gives up after them.
		for (int walk = 0; walk < kFolderWalks; ++walk)
		{
			creating.clear();
			std::vector<fs::path> missing;
			fs::path prefix;
			for (const fs::path& part : whole)
			{
				prefix /= part;
				if (part != "." && part != ".." && !part.empty() && !fs::exists(fs::symlink_status(prefix, ec)))
					missing.push_back(prefix);
			}
			for (const fs::path& p : missing)
			{
				// False without an error: another run created it meanwhile; it is not this run's.
				if (ExitCleanup::createFolder(p, creating))
					paths.push_back(p);
				else if (creating)
					break;
			}
			if (creating != std::errc::no_such_file_or_directory)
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
		const std::string lower = String::toLower(name);
		for (const std::string& ext : ImageFileIO::extensions())
			if (lower.size() > ext.size() && lower.ends_with(ext))
				return name.substr(0, name.size() - ext.size());
		return path.stem().string();
	}
}
