#include "sdk/lib/io/AtomicFile.h"

#include "sdk/lib/io/HoldPoint.h"

#include "sdk/core/ExitCleanup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <span>
#include <vector>
#include <system_error>
#include <unistd.h>

namespace Quorvane
{
	namespace
	{
		/// The system's reason for the last failed call.
		std::string atomicFileReason(int error) { return std::system_category().message(error); }

		/// Writes all bytes, continuing after partial writes and interruptions; false with errno set.
		bool writeAllBytes(int fd, std::span<const char> bytes)
		{
			const char* data = bytes.data();
			std::size_t left = bytes.size();
			while (left > 0)
			{
				const ssize_t n = ::write(fd, data, left);
				if (n < 0)
				{
					if (errno == EINTR)
						continue;
					return false;
				}
				if (n == 0)
				{
					errno = EIO;
					return false;
				}
				data += n;
				left -= std::size_t(n);
			}
			return true;
		}

		/// The start of `name` that leaves `room` bytes to the longest name the folder takes, cut
		/// before a character, not inside one.
		std::string atomicFileNamePrefix(const std::filesystem::path& folder, const std::string& name, std::size_t room)
		{
			const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
			const std::size_t limit = nameMax > 0 ? std::size_t(nameMax) : std::size_t(NAME_MAX);
			std::size_t keep = std::min(name.size(), limit > room ? limit - room : 0);
			while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
				--keep;
			return name.substr(0, keep);
		}

		/// A new file beside `path` under a name no other file has, as long as the folder takes
		/// (the target's name is shortened in it when need be); -1 with errno set on failure. It
		/// is removed should the process end before it replaced the target.
		int createTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temporary)
		{
			const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
			// "." before the name, "." and 16 hexadecimal digits and ".part" after it.
			constexpr std::size_t ownPart = 1 + 1 + 16 + 5;
			const std::string name = atomicFileNamePrefix(folder, path.filename().string(), ownPart);
			std::random_device random;
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				temporary = folder / fmt::format(".{}.{:08x}{:08x}.part", name, random(), random());
				// The mode is narrowed by the umask, as for any newly created file.
				const int fd = ExitCleanup::createFile(temporary, O_WRONLY | O_CLOEXEC, 0666);
				if (fd >= 0 || errno != EEXIST)
					return fd;
			}
			errno = EEXIST;
			return -1;
		}

		/// Writes the parts to a new temporary file beside `path` and flushes it to the device; its
		/// name in `temporary`. 0 when done, else the system's error (the temporary is then gone).
		int writeAtomicFileTemporary(const std::filesystem::path& path, std::span<const std::span<const char>> parts,
		                             std::filesystem::path& temporary)
		{
			const int fd = createTemporaryBeside(path, temporary);
			if (fd < 0)
				return errno;
			holdIfAsked("part-file");
			// Every step is checked: a full disk or the file-size limit may show at any write, at the
			// flush to the device or only at close.
			bool ok = true;
			for (std::span<const char> part : parts)
				if (ok)
					ok = writeAllBytes(fd, part);
			if (ok)
				ok = ::fsync(fd) == 0;
			int error = ok ? 0 : errno;
			if (::close(fd) != 0 && ok)
				error = errno;
			if (error != 0)
				ExitCleanup::removeFile(temporary);
			return error;
		}

		/// Flushes the folder's entries to the device, so that a new name lasts.
		void syncAtomicFileFolder(const std::filesystem::path& path)
		{
			if (const int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
			                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			    folder >= 0)
			{
				::fsync(folder);
				::close(folder);
			}
		}
	}

	IoStatus saveFileAtomically(const std::filesystem::path& path, std::initializer_list<std::span<const char>> parts,
								std::string_view category)
	{
		const AtomicFileContent file{path, std::vector<std::span<const char>>(parts)};
		return saveFilesAtomically(std::span(&file, 1), category);
	}

	IoStatus saveFilesAtomically(std::span<const AtomicFileContent> files, std::string_view category)
	{
		auto failure = [&](const std::filesystem::path& path, int error) {
			return IoStatus::failure(category, fmt::format("Cannot write \"{}\": {}", path.string(), atomicFileReason(error)));
		};
		std::vector<std::filesystem::path> temporaries;
		const auto discardFrom = [&](std::size_t first)
		{
			for (std::size_t i = first; i < temporaries.size(); ++i)
				ExitCleanup::removeFile(temporaries[i]);
		};
		// A target that is a folder cannot be replaced: known before any file is.
		for (const AtomicFileContent& file : files)
		{
			std::error_code ec;
			if (std::filesystem::is_directory(std::filesystem::symlink_status(file.path, ec)))
				return failure(file.path, EISDIR);
		}
		for (const AtomicFileContent& file : files)
		{
			std::filesystem::path temporary;
			if (const int error = writeAtomicFileTemporary(file.path, file.parts, temporary); error != 0)
			{
				discardFrom(0);
				return failure(file.path, error);
			}
			temporaries.push_back(std::move(temporary));
		}
		for (std::size_t i = 0; i < files.size(); ++i)
			if (!ExitCleanup::renameFile(temporaries[i], files[i].path))
			{
				const int error = errno;
				discardFrom(i);
				return failure(files[i].path, error);
			}
		for (const AtomicFileContent& file : files)
			syncAtomicFileFolder(file.path);
		return IoStatus::success();
	}
}
