#pragma once
// Reading what a run left behind: a file's bytes and the lines of a program's output.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport
{
	/// The whole content of a file, empty when it cannot be read.
	inline std::string fileText(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	/// How many lines a program's output holds (its newline characters).
	inline int lineCount(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

	/// How often `part` occurs in `text` (occurrences that overlap each count).
	inline int occurrences(const std::string& text, const std::string& part)
	{
		int count = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			++count;
		return count;
	}
}
