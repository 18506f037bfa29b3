#pragma once
// Where the host may write: never through a symbolic link, never over one of its input files,
// and never twice under one name in a run.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Quorvane::Host
{
	class OutputTarget
	{
	public:
		/// `inputs` are the files the run reads; none of them, nor a data file one of them names,
		/// is ever written.
		explicit OutputTarget(const std::vector<std::string>& inputs);

		/// Empty when `path` may be written (replaced whole); otherwise why not.
		std::string problem(const std::filesystem::path& path) const;
		/// `folder`/`stem``extension`, or, when that is an input file or a name this run already
		/// claimed, the first `folder`/`stem`-<k>`extension` (k = 1, 2, …) that is neither. The
		/// stem is shortened where the name would be longer than the folder takes. The name
		/// returned is claimed: no later call returns it again.
		std::filesystem::path claimFreeName(const std::filesystem::path& folder, const std::string& stem,
											const std::string& extension);
		/// Claims a name chosen elsewhere (a table path set by the user).
		void claim(const std::filesystem::path& path);
		/// Whether `path` is one of the input files.
		bool isInput(const std::filesystem::path& path) const;
		/// Whether `path` is one of the names claimed so far.
		bool isClaimed(const std::filesystem::path& path) const;

		/// The folders a run created for its outputs: those still empty when it is destroyed are
		/// removed again (the deepest first), so a run that writes nothing leaves no empty folder.
		/// Folders that existed before the run are never removed.
		class CreatedFolders
		{
		public:
			CreatedFolders() = default;
			CreatedFolders(const CreatedFolders&) = delete;
			CreatedFolders& operator=(const CreatedFolders&) = delete;
			~CreatedFolders();

			/// Creates the folders of `folder`'s path that do not exist and adds them; the reason
			/// when one could not be made. Until they are removed or forgotten here, they also go
			/// when the process ends early (see `ExitCleanup`).
			std::error_code createMissing(const std::filesystem::path& folder);

			/// Outermost first.
			std::vector<std::filesystem::path> paths;
		};

		/// Empty when `folder` exists or was created, is a folder and takes a new file (one is
		/// created and removed); otherwise why not. The folders created are added to `created`.
		static std::string prepareFolder(const std::filesystem::path& folder, CreatedFolders& created);
		/// `stem``suffix``extension`, with the stem cut short (never inside a UTF-8 character)
		/// so that the name has at most `maxBytes` bytes.
		static std::string composeName(const std::string& stem, const std::string& suffix, const std::string& extension,
									   size_t maxBytes);
		/// The longest file name `folder` takes, in bytes (255 where the system does not say).
		static size_t nameMax(const std::filesystem::path& folder);
		/// The file name without the extension of a known image format (".nii.gz" as a whole);
		/// other dots stay ("seeds.v1.mha" gives "seeds.v1").
		static std::string stem(const std::filesystem::path& path);

	private:
		/// The absolute, lexically normal form of `path`, to compare names.
		static std::filesystem::path comparable(const std::filesystem::path& path);

		/// A file as the system knows it, whatever name leads to it: device and inode.
		using FileIdentity = std::pair<dev_t, ino_t>;
		/// The identity of the file `path` names (links followed); nothing when there is none.
		static std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

		std::set<FileIdentity> m_inputs;
		std::set<std::filesystem::path> m_claimed;
	};
}
