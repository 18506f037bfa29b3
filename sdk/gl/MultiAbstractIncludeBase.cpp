/*
 * Passes an include definition's code on under another name, so that several copies can live in
 * one program without clashing. Each call goes to the bound definition, and only the code text is
 * changed on the way, by a small scanner that works on whole identifiers. Once unbound, the calls
 * give empty results instead of touching the definition.
 */
#include "sdk/gl/MultiAbstractIncludeBase.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"

#include <cctype>

namespace Quorvane::GL
{
	MultiAbstractIncludeBase::MultiAbstractIncludeBase(AbstractInclude* definition, std::string baseName,
													   std::string name, Flags<ShaderTextReplacement> replacements)
		: m_definition(definition)
		, m_baseName(std::move(baseName))
		, m_name(std::move(name))
		, m_replacements(replacements)
	{
	}

	std::string MultiAbstractIncludeBase::includeCodeSubstitution() const
	{
		if (!m_definition)
			return {};
		std::string code = m_definition->includeCodeSubstitution();
		if (m_replacements.test(ShaderTextReplacement::Identifiers) && m_baseName != m_name)
			code = renameIdentifiers(code, m_baseName, m_name);
		return code;
	}

	std::vector<std::shared_ptr<AbstractInclude>> MultiAbstractIncludeBase::dependentIncludes() const
	{
		return m_definition ? m_definition->dependentIncludes() : std::vector<std::shared_ptr<AbstractInclude>>{};
	}

	int MultiAbstractIncludeBase::setIncludeArguments(Program& program, const std::string& name)
	{
		// The caller's name is passed on, not m_name, so it has to match the name the code was
		// renamed to.
		if (m_definition)
			return m_definition->setIncludeArguments(program, name);
		QV_LOG(Log::Info, "GL.MultiAbstractInclude", "Called setIncludeArguments() on an invalid include.");
		return 0;
	}

	std::string renameIdentifiers(const std::string& code, const std::string& from, const std::string& to)
	{
		auto isIdentifierChar = [](char c) { return String::isAlnum(c) || c == '_'; };
		std::string result;
		result.reserve(code.size());
		std::size_t i = 0;
		while (i < code.size())
		{
			if (!isIdentifierChar(code[i]) || String::isDigit(code[i]))
			{
				// Skip a number or a non-identifier character whole (so "1e_x" parts stay put).
				const std::size_t start = i++;
				// Letters right after a digit belong to the number, so a suffix or exponent is
				// never taken for an identifier.
				if (String::isDigit(code[start]))
					while (i < code.size() && isIdentifierChar(code[i]))
						++i;
				result.append(code, start, i - start);
				continue;
			}
			const std::size_t start = i;
			while (i < code.size() && isIdentifierChar(code[i]))
				++i;
			const std::string_view word(code.data() + start, i - start);
			// Only a whole name or a prefix ending at '_' matches. From "mask" to "roi",
			// "mask_size" becomes "roi_size", while "masks" and "u_mask" stay. The length test
			// comes first, so the index stays inside the word.
			if (word.starts_with(from) && (word.size() == from.size() || word[from.size()] == '_'))
			{
				result += to;
				result.append(word.substr(from.size()));
			}
			else
				result.append(word);
		}
		return result;
	}
}
