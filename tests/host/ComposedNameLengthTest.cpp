// Every name the host composes for a file fits the folder: where a stem and what follows it would
// be longer than the longest name the folder takes, the stem is cut short, never inside a UTF-8
// character and by no more than the character that did not fit.
#include "host/OutputTarget.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace Quorvane::Host;
namespace fs = std::filesystem;

namespace
{
	/// Bytes of the UTF-8 character that starts with `lead`; 0 for a byte that starts none.
	size_t composedUtf8Width(unsigned char lead)
	{
		return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
	}

	/// Whether `text` is a sequence of whole UTF-8 characters.
	bool composedIsUtf8(const std::string& text)
	{
		for (size_t i = 0; i < text.size();)
		{
			const size_t width = composedUtf8Width(static_cast<unsigned char>(text[i]));
			if (width == 0 || i + width > text.size())
				return false;
			for (size_t k = 1; k < width; ++k)
				if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
					return false;
			i += width;
		}
		return true;
	}

	/// A stem of exactly `bytes` bytes: `lead` ASCII letters, then `character` repeated, then
	/// ASCII letters to fill up.
	std::string composedStem(size_t bytes, size_t lead, const std::string& character)
	{
		std::string stem(lead, 'L');
		while (stem.size() + character.size() <= bytes)
			stem += character;
		stem.append(bytes - stem.size(), 'T');
		return stem;
	}
}

TEST(HostComposedNames, EveryComposedNameFitsTheFolderAndIsCutOnlyAtACharacterBoundary)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	const fs::path out = root / "out";
	const fs::path elsewhere = root / "elsewhere";
	fs::create_directories(out);
	fs::create_directories(elsewhere);
	// The folder's own limit (255 bytes on most file systems, less on some): the temporary
	// folder may lie on any of them.
	const long limit = ::pathconf(out.c_str(), _PC_NAME_MAX);
	ASSERT_GE(limit, 32) << std::strerror(errno);
	const size_t longest = size_t(limit);

	// What each kind of composed name appends to a stem (the host's outputs, changed inputs and
	// attached masks), and how many names of one stem are claimed in a row (the -N suffixes).
	struct Kind
	{
		const char* what;
		std::string prefix, ending, extension;
		int repeats;
		bool stemIsAnInputInOut;
	};
	const Kind kinds[] = {
	    {"changed input whose usual name is itself", "", "", ".mha", 1, true},
	    {"changed inputs of one stem from different folders", "", "", ".mha", 12, false},
	    {"attached mask", "", "-mask", ".mha", 2, false},
	    {"mesh output", "output-3-", "", ".ply", 2, false},
	    {"vector output", "output-12-", "", ".csv", 1, false},
	    {"table", "", "", ".csv", 11, false},
	};
	const std::string characters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
	for (const Kind& kind : kinds)
		for (const std::string& character : characters)
			for (size_t lead = 0; lead < character.size(); ++lead)
				for (size_t bytes = longest - 15; bytes <= longest; ++bytes)
				{
					const std::string stem = kind.prefix + composedStem(bytes, lead, character) + kind.ending;
					const std::string label = std::string(kind.what) + ", " + std::to_string(bytes) + " bytes of " +
											  std::to_string(character.size()) + "-byte characters after " +
											  std::to_string(lead);
					std::vector<std::string> inputs;
					if (kind.stemIsAnInputInOut && stem.size() + kind.extension.size() <= longest)
					{
						inputs.push_back((out / (stem + kind.extension)).string());
						std::ofstream(inputs.back()) << "input";
					}
					OutputTarget target(inputs);
					std::set<std::string> names;
					for (int k = 0; k < kind.repeats; ++k)
					{
						const fs::path path = target.claimFreeName(out, stem, kind.extension);
						const std::string name = path.filename().string();
						ASSERT_EQ(path.parent_path(), out) << label;
						ASSERT_LE(name.size(), longest) << label << ": " << name;
						ASSERT_TRUE(composedIsUtf8(name)) << label << ": " << name;
						ASSERT_TRUE(names.insert(name).second) << label << ": " << name << " twice";
						ASSERT_NE(path.string(), inputs.empty() ? "" : inputs.front()) << label;
						// The name is the stem's start, then "-<k>" where a name was taken, then the extension.
						const int number = k + (inputs.empty() ? 0 : 1);
						const std::string suffix = number == 0 ? "" : "-" + std::to_string(number);
						const std::string tail = suffix + kind.extension;
						ASSERT_TRUE(name.ends_with(tail)) << label << ": " << name << " does not end with " << tail;
						const std::string kept = name.substr(0, name.size() - tail.size());
						ASSERT_EQ(stem.substr(0, kept.size()), kept) << label;
						if (kept.size() < stem.size())
						{
							// Cut by less than the character that did not fit.
							const size_t cutWidth = composedUtf8Width(static_cast<unsigned char>(
								stem[kept.size()]));
							EXPECT_GT(name.size() + cutWidth, longest) << label << ": " << name;
						}
						else
							EXPECT_LE(stem.size() + tail.size(), longest) << label;
						// The folder takes it.
						const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
						ASSERT_GE(fd, 0) << label << ": " << name << ": " << std::strerror(errno);
						::close(fd);
					}
					for (const std::string& name : names)
						fs::remove(out / name);
					for (const std::string& input : inputs)
						fs::remove(input);
				}
}

TEST(HostComposedNames, NamesGivenByTheUserThatAreTooLongAreRefusedBeforeAnythingIsWritten)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	const long limit = ::pathconf(root.c_str(), _PC_NAME_MAX);
	ASSERT_GE(limit, 5) << std::strerror(errno);
	const size_t longest = size_t(limit);
	const OutputTarget target({});
	EXPECT_EQ(target.problem(root / (std::string(longest - 4, 'n') + ".csv")), "");
	const fs::path tooLong = root / (std::string(longest - 3, 'n') + ".csv");
	EXPECT_EQ(target.problem(tooLong), "'" + tooLong.string() + "' has a name of " + std::to_string(longest + 1) +
										   " bytes; the folder takes at most " + std::to_string(longest));
}
