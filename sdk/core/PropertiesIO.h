#pragma once
// Text form of a `Properties` record. The text format (number 5) reads back exactly what it
// wrote: names, keys, values, defaults, type codes, attributes and nested blocks, in order.
//
//   "block name" {
//   	"key" = "value" default "default value" type 8 attributes { "min" = "0" "max" = "255" }
//   	"other key" = "text"
//   	"sub-block name" {
//   		...
//   	}
//   }
//
// Every name, key and value is a double-quoted text with the escapes \" \\ \n \r \t and \xHH
// (other bytes, UTF-8 included, stand for themselves). "default", "type" and "attributes" are
// optional and come in this order. Blanks and line breaks between tokens are free; '#' starts a
// comment that runs to the end of the line.

#include "sdk/core/Properties.h"

#include <memory>
#include <string>
#include <string_view>

namespace Quorvane::PropertiesIO
{
	/// The number of the text format above.
	constexpr int TextFormat = 5;

	/// The record as text; `name`, when not empty, replaces the record's own name in the text.
	/// An unknown format gives the empty text and an error in the log.
	std::string saveToString(const Properties& properties, int format = TextFormat, const std::string& name = "");

	/// Reads a record written by `saveToString`; null (and an error in the log) when the text is
	/// malformed or the format unknown.
	std::unique_ptr<Properties> loadFromString(std::string_view text, int format = TextFormat);
}
