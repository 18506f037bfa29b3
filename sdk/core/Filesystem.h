#pragma once
// Paths, directories and files. None of these throw: a failing file-system call reads as "does
// not exist", "no entries" or false.

#include <string>
#include <vector>

namespace Quorvane::Filesystem
{
	class Path
	{
	public:
		Path() = default;
		Path(std::string path)
			: m_path(std::move(path))
		{
		}
		Path(const char* path)
			: m_path(path)
		{
		}

		const std::string& string() const { return m_path; }

		bool exists() const;
		bool isFile() const;
		bool isDirectory() const;
		/// The last component, e.g. "scan.nii.gz" for "data/scan.nii.gz".
		std::string fileName() const;
		/// The file name without its last extension: "scan.nii" for "data/scan.nii.gz".
		std::string baseName() const;
		/// The last extension without the dot: "gz" for "data/scan.nii.gz", empty when there is none.
		std::string extension() const;
		/// The path in the platform's notation, with "." and ".." steps resolved lexically.
		std::string makeNative() const;

		friend bool operator==(const Path&, const Path&) = default;

	private:
		std::string m_path;
	};

	/// What a path that is not a regular file is, for messages: "a folder", "a character
	/// device", "a block device", "a FIFO (named pipe)", "a socket"; empty for a regular file
	/// (or a link to one) and for a path that does not exist.
	std::string nonRegularKind(const Path& path);

	class Directory
	{
	public:
		enum class Order
		{
			Unsorted,
			/// By file name, byte-wise.
			ByName
		};

		explicit Directory(Path path)
			: m_path(std::move(path))
		{
		}

		const Path& path() const { return m_path; }
		bool exists() const;
		/// Creates the directory and any missing parents; true when it exists afterwards.
		bool create() const;
		/// The entries (files and directories) whose name matches the shell pattern `filter`
		/// ("*.bin"; empty matches everything), each as the directory's path joined with the name.
		std::vector<Path> scan(const std::string& filter = "", Order order = Order::ByName) const;

	private:
		Path m_path;
	};

	class File
	{
	public:
		explicit File(Path path)
			: m_path(std::move(path))
		{
		}

		const Path& path() const { return m_path; }
		/// Whether a regular file (or a link to one) is there.
		bool exists() const;
		/// Removes the file; true when it was removed.
		bool remove() const;
		/// The whole content of a regular file of at most `maxBytes` bytes. Anything else (a
		/// folder, a device such as /dev/zero, a FIFO, a socket, a larger file, an unreadable one)
		/// gives false and a reason in `error` that names the path and what it is, without
		/// blocking or reading more than `maxBytes` + 1 bytes.
		bool readAll(std::string& content, size_t maxBytes, std::string& error) const;

	private:
		Path m_path;
	};
}
