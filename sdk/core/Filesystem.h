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

	private:
		Path m_path;
	};
}
