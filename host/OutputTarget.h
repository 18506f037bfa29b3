#pragma once
// Where the host may write: never through a symbolic link, never over one of its input files.

#include <filesystem>
#include <string>
#include <vector>

namespace Quorvane::Host
{
	class OutputTarget
	{
	public:
		/// `inputs` are the files the run reads; none of them is ever written.
		explicit OutputTarget(const std::vector<std::string>& inputs);

		/// Empty when `path` may be written (replaced whole); otherwise why not.
		std::string problem(const std::filesystem::path& path) const;
		/// `folder`/`stem``extension`, or, when that is an input file, the first
		/// `folder`/`stem`-<k>`extension` (k = 1, 2, …) that is not.
		std::filesystem::path freeName(const std::filesystem::path& folder, const std::string& stem,
									   const std::string& extension) const;
		/// Whether `path` is one of the input files.
		bool isInput(const std::filesystem::path& path) const;

		/// Empty when `folder` exists or was created, is a folder and takes a new file (one is
		/// created and removed); otherwise why not.
		static std::string prepareFolder(const std::filesystem::path& folder);
		/// The file name without the extension of a known image format (".nii.gz" as a whole);
		/// other dots stay ("seeds.v1.mha" gives "seeds.v1").
		static std::string stem(const std::filesystem::path& path);

	private:
		std::vector<std::filesystem::path> m_inputs;
	};
}
