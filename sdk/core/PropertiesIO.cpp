/*
 * Writes a Properties tree as indented text and parses that text back by recursive descent. Saving
 * makes one writeBlock call per block. Loading runs a Parser: parseDocument reads the outer name,
 * parseBlockBody decides after each quoted name whether a nested block or a parameter follows, and
 * parseParameter fills the entry. They advance one shared position, and a false return travels up
 * to parseDocument, which drops the partly built record, so callers get a complete one or null.
 */
#include "sdk/core/PropertiesIO.h"

#include "sdk/core/Log.h"

#include <cctype>
#include <charconv>

namespace Quorvane::PropertiesIO
{
	namespace
	{
		constexpr const char* kCategory = "Core.PropertiesIO";
		// Deeper nesting is refused so that hostile texts cannot exhaust the stack.
		constexpr int kMaxDepth = 200;

		// The name is an argument so that saveToString can rename the outermost block; nested
		// blocks pass their own.
		void writeBlock(std::string& out, const Properties& block, const std::string& name, int depth)
		{
			const std::string indent(static_cast<size_t>(depth), '\t');
			out += indent + PropertiesDetail::quote(name) + " {\n";
			for (const std::string& key : block.keys())
			{
				out += indent + '\t' + PropertiesDetail::quote(key);
				out += " = " + PropertiesDetail::quote(*block.paramText(key));
				if (auto defaultText = block.paramDefaultText(key))
					out += " default " + PropertiesDetail::quote(*defaultText);
				// Default is left out, since a key read without a type stays at Default.
				if (auto type = block.paramType(key); type != PropertiesDetail::ParamType::Default)
					out += " type " + std::to_string(static_cast<int>(type));
				auto attributes = block.paramAttributes(key);
				if (!attributes.empty())
				{
					out += " attributes {";
					for (const auto& a : attributes)
						out += ' ' + PropertiesDetail::quote(a.name) + " = " + PropertiesDetail::quote(a.value);
					out += " }";
				}
				out += '\n';
			}
			for (const Properties* sub : block.subProperties())
				writeBlock(out, *sub, sub->name(), depth + 1);
			out += indent + "}\n";
		}

		/// Reads the text format token by token; the first error stops it.
		class Parser
		{
		public:
			explicit Parser(std::string_view text)
				: m_text(text)
			{
			}

			std::unique_ptr<Properties> parseDocument()
			{
				auto root = std::make_unique<Properties>();
				std::string name;
				if (!readText(name, "a block name") || !parseBlockBody(*root, 0))
					return nullptr;
				root->setName(std::move(name));
				skipBlanks();
				if (m_pos != m_text.size())
					return fail("unexpected text after the record");
				return root;
			}

			const std::string& error() const { return m_error; }

		private:
			// Records only the first message; later calls keep it. Returning a null pointer lets
			// parseDocument report and leave in one statement.
			std::nullptr_t fail(const std::string& what)
			{
				if (m_error.empty())
					m_error = what + " at line " + std::to_string(line());
				return nullptr;
			}

			int line() const
			{
				int n = 1;
				for (size_t i = 0; i < m_pos && i < m_text.size(); ++i)
					n += m_text[i] == '\n';
				return n;
			}

			void skipBlanks()
			{
				while (m_pos < m_text.size())
				{
					char c = m_text[m_pos];
					if (c == '#')
					{
						// Stops on the line break, which the next round skips as a blank. A #
						// inside quotes is not seen here, because unquote consumes the quoted text
						// whole.
						while (m_pos < m_text.size() && m_text[m_pos] != '\n')
							++m_pos;
					}
					else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
						++m_pos;
					else
						return;
				}
			}

			// Moves past blanks and comments but not past c itself; a caller that gets true must
			// still consume it.
			bool peek(char c)
			{
				skipBlanks();
				return m_pos < m_text.size() && m_text[m_pos] == c;
			}

			bool expect(char c)
			{
				if (!peek(c))
				{
					fail(std::string("expected '") + c + "'");
					return false;
				}
				++m_pos;
				return true;
			}

			bool readText(std::string& out, const char* what)
			{
				skipBlanks();
				auto used = PropertiesDetail::unquote(m_text.substr(m_pos), out);
				if (!used)
				{
					fail(std::string("expected ") + what + " in double quotes");
					return false;
				}
				m_pos += *used;
				return true;
			}

			// A missing word is no error, so nothing is recorded. The alphanumeric test keeps
			// "type8" from matching "type", while a quote or blank may follow directly.
			bool readWord(std::string_view word)
			{
				skipBlanks();
				if (m_text.substr(m_pos, word.size()) != word)
					return false;
				size_t end = m_pos + word.size();
				if (end < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[end])))
					return false;
				m_pos = end;
				return true;
			}

			bool readInteger(int& value)
			{
				skipBlanks();
				const char* begin = m_text.data() + m_pos;
				auto result = std::from_chars(begin, m_text.data() + m_text.size(), value);
				if (result.ec != std::errc())
				{
					fail("expected an integer type code");
					return false;
				}
				m_pos += static_cast<size_t>(result.ptr - begin);
				return true;
			}

			/// Reads "{ item* }" into `block`.
			bool parseBlockBody(Properties& block, int depth)
			{
				// The outermost block has depth 0, so 200 levels below it are accepted and the
				// next one is refused.
				if (depth > kMaxDepth)
				{
					fail("blocks nested too deeply");
					return false;
				}
				if (!expect('{'))
					return false;
				while (!peek('}'))
				{
					// peek is also false at the end of the text; without this test a missing brace
					// would be reported as a missing name.
					if (m_pos >= m_text.size())
					{
						fail("unterminated block");
						return false;
					}
					std::string name;
					if (!readText(name, "a key or block name"))
						return false;
					if (peek('{'))
					{
						// The new block already belongs to its parent and is filled in place, so a
						// failure needs no cleanup here.
						if (!parseBlockBody(*block.addSubProperties(std::move(name)), depth + 1))
							return false;
					}
					else if (!parseParameter(block, name))
						return false;
				}
				++m_pos;
				return true;
			}

			bool parseParameter(Properties& block, const std::string& key)
			{
				// setParamText would overwrite the earlier entry, so a repeat is refused;
				// sub-block names may repeat and are not checked.
				if (block.contains(key))
				{
					fail("repeated key '" + key + "'");
					return false;
				}
				std::string value;
				if (!expect('=') || !readText(value, "a value"))
					return false;
				std::optional<std::string> defaultText;
				if (readWord("default"))
				{
					// Created before reading so that an empty default stays distinct from no
					// default.
					defaultText.emplace();
					if (!readText(*defaultText, "a default value"))
						return false;
				}
				block.setParamText(key, std::move(value), std::move(defaultText));
				if (readWord("type"))
				{
					int code = 0;
					if (!readInteger(code))
						return false;
					block.setParamType(key, static_cast<PropertiesDetail::ParamType>(code));
				}
				// Tried after "type", so a "type" that follows the attributes is left to
				// parseBlockBody, which refuses it because it expects a quoted name.
				if (readWord("attributes"))
				{
					if (!expect('{'))
						return false;
					std::vector<PropertiesDetail::Attribute> attributes;
					while (!peek('}'))
					{
						PropertiesDetail::Attribute a;
						if (!readText(a.name, "an attribute name") || !expect('=') ||
							!readText(a.value, "an attribute value"))
							return false;
						attributes.push_back(std::move(a));
					}
					++m_pos;
					block.setParamAttributes(key, std::move(attributes));
				}
				return true;
			}

			std::string_view m_text;
			size_t m_pos = 0;
			std::string m_error;
		};
	}

	std::string saveToString(const Properties& properties, int format, const std::string& name)
	{
		if (format != TextFormat)
		{
			QV_LOG(Log::Error, kCategory, "Cannot write properties in unknown format " + std::to_string(format));
			return {};
		}
		std::string out;
		writeBlock(out, properties, name.empty() ? properties.name() : name, 0);
		return out;
	}

	std::unique_ptr<Properties> loadFromString(std::string_view text, int format)
	{
		if (format != TextFormat)
		{
			QV_LOG(Log::Error, kCategory, "Cannot read properties in unknown format " + std::to_string(format));
			return nullptr;
		}
		Parser parser(text);
		auto result = parser.parseDocument();
		if (!result)
			QV_LOG(Log::Error, kCategory, "Cannot read properties: " + parser.error());
		return result;
	}
}
