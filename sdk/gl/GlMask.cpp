/*
 * Supplies the mask function that shader programs include, either from a real mask or from a
 * stand-by that admits every voxel. useInclude swaps one for the other and records the result in
 * the caller's Inclusion.
 */
#include "sdk/gl/GlMask.h"

#include "sdk/gl/Program.h"

#include <map>
#include <mutex>

namespace Quorvane
{
	namespace
	{
		class AdmitAll : public GL::AbstractInclude
		{
		public:
			explicit AdmitAll(std::string name)
				: m_name(std::move(name))
			{
			}
			std::string includeName() const override { return m_name; }
			std::string includeCodeSubstitution() const override
			{
				return "bool " + m_name + "(vec3 texCoord) { return true; }\n";
			}
			int setIncludeArguments(GL::Program&, const std::string&) override { return 0; }

		private:
			std::string m_name;
		};
	}

	GlMask::GlMask()
		: GL::MultiIncludable<GlMask>(this, "mask")
	{
	}

	std::shared_ptr<GL::AbstractInclude> GlMask::multiIncludeDefine(const std::string& name)
	{
		// One shared include per name, kept until the program ends, so repeated calls return the
		// same object. The lock covers the lookup and the insertion.
		static std::mutex mutex;
		static std::map<std::string, std::shared_ptr<GL::AbstractInclude>> defines;
		std::lock_guard lock(mutex);
		auto& include = defines[name];
		if (!include)
			include = std::make_shared<AdmitAll>(name);
		return include;
	}

	void GlMask::useInclude(GL::Program& program, Inclusion& current, GlMask* mask, const std::string& name)
	{
		// Comparing mask pointers is not enough, since a new mask can occupy a destroyed one's
		// address; the include must also still be bound.
		auto* bound = dynamic_cast<GL::MultiAbstractIncludeBase*>(current.include.get());
		const bool upToDate = current.include && current.include->includeName() == name && current.mask == mask &&
							  (mask ? bound && bound->isBound() : !bound);
		if (upToDate)
			return;
		if (current.include)
			program.removeAbstractIncludeDefinition(current.include);
		// On first use `current` is empty although the program may already hold the admit-all
		// include, which would define the function twice.
		program.removeAbstractIncludeDefinition(multiIncludeDefine(name));
		current.include = mask ? std::shared_ptr<GL::AbstractInclude>(mask->createMultiInclude(name)) : multiIncludeDefine(name);
		current.mask = mask;
		program.addAbstractIncludeDefinition(current.include);
	}
}
