#pragma once
// Base of objects whose shader code is included into programs several times, each inclusion under
// its own name (see `MultiAbstractIncludeBase`). The object keeps a weak reference to every
// inclusion it handed out and unbinds those still alive when it is destroyed.

#include "sdk/gl/MultiAbstractIncludeBase.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::GL
{
	template <typename T>
	class MultiAbstractInclude : public MultiAbstractIncludeBase
	{
	public:
		using MultiAbstractIncludeBase::MultiAbstractIncludeBase;
	};

	template <typename T>
	class MultiIncludable
	{
	public:
		/// `definition` is the include whose code and arguments the inclusions carry (usually the
		/// object itself); `baseName` the name its code is written with.
		MultiIncludable(AbstractInclude* definition, std::string baseName,
						Flags<ShaderTextReplacement> replacements = ShaderTextReplacement::Identifiers)
			: m_definition(definition)
			, m_baseName(std::move(baseName))
			, m_replacements(replacements)
		{
		}
		virtual ~MultiIncludable()
		{
			for (const auto& weak : m_includes)
				if (auto include = weak.lock())
					include->unbind();
		}
		MultiIncludable(const MultiIncludable&) = delete;
		MultiIncludable& operator=(const MultiIncludable&) = delete;

		/// A new inclusion under `name`, for `GL::Program::addAbstractIncludeDefinition`.
		std::shared_ptr<MultiAbstractInclude<T>> createMultiInclude(const std::string& name)
		{
			std::erase_if(m_includes, [](const auto& weak) { return weak.expired(); });
			auto include = std::make_shared<MultiAbstractInclude<T>>(m_definition, m_baseName, name, m_replacements);
			m_includes.push_back(include);
			return include;
		}

		const std::string& baseIncludeName() const { return m_baseName; }

	private:
		AbstractInclude* m_definition;
		std::string m_baseName;
		Flags<ShaderTextReplacement> m_replacements;
		std::vector<std::weak_ptr<MultiAbstractIncludeBase>> m_includes;
	};
}
