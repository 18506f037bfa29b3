#pragma once
// One inclusion of an include definition under a name of its own, so that one object (a mask,
// say) can be included several times into one program or into several programs. Identifiers of
// the definition's code that are its base name, or start with the base name and '_', are renamed
// to the inclusion's name. The inclusion stays bound to its definition while the owning
// `MultiIncludable` lives; afterwards it has no code and sets no arguments.

#include "sdk/core/Flags.h"
#include "sdk/gl/AbstractInclude.h"

namespace Quorvane::GL
{
	enum class ShaderTextReplacement : unsigned int
	{
		/// Rename identifiers from the base name to the inclusion's name.
		Identifiers = 1
	};

	class MultiAbstractIncludeBase : public AbstractInclude
	{
	public:
		MultiAbstractIncludeBase(AbstractInclude* definition, std::string baseName, std::string name,
								 Flags<ShaderTextReplacement> replacements);

		std::string includeName() const override { return m_name; }
		std::string includeCodeSubstitution() const override;
		std::vector<std::shared_ptr<AbstractInclude>> dependentIncludes() const override;
		/// The bound definition's argument setter under `name`; 0 (and a detail message) when unbound.
		int setIncludeArguments(Program& program, const std::string& name) override;
		using AbstractInclude::setIncludeArguments;

		bool isBound() const { return m_definition != nullptr; }
		const std::string& baseName() const { return m_baseName; }
		/// Called by the owning includable when it goes away.
		void unbind() { m_definition = nullptr; }

	private:
		AbstractInclude* m_definition;
		std::string m_baseName;
		std::string m_name;
		Flags<ShaderTextReplacement> m_replacements;
	};

	/// Renames every identifier of `code` that is `from`, or starts with `from` followed by '_',
	/// to start with `to` instead.
	std::string renameIdentifiers(const std::string& code, const std::string& from, const std::string& to);
}
