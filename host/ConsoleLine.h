#pragma once
// The host's lines on the console: each stays one line whatever names it holds, and standard
// output is flushed before standard error is written, so a combined log keeps their order. A
// progress bar redrawn in place shares standard error with them: a line written while a bar stands
// unfinished starts on a fresh line below it.

#include <string>

namespace Quorvane::Host
{
	/// `text` with control characters as escapes ("\n", "\r", "\t", "\x1b", ...).
	std::string printable(const std::string& text);

	/// Writes "quorvane: <text>" as one line to standard error.
	void printErrorLine(const std::string& text);

	/// Draws `bar` over the current line of standard error; `finished` ends that line.
	void drawBarLine(const std::string& bar, bool finished);
}
