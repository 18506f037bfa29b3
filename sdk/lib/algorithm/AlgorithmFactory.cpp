/*
 * Keeps a plug-in's algorithm descriptors and creates algorithms from them. Lookups scan the list
 * in registration order, and creation goes through the descriptor's stored creator, which stamps
 * the new algorithm before handing it out. Descriptor pointers refer to elements of the factory's
 * own vector, so a later registration can invalidate them.
 */
#include "sdk/lib/algorithm/AlgorithmFactory.h"

namespace Quorvane
{
	std::string AlgorithmFactory::Descriptor::displayName() const
	{
		// A menu path of "Filter;Smooth" gives "Smooth".
		auto parts = String::split(menuPath, ";");
		return parts.empty() ? menuPath : parts.back();
	}

	AlgorithmFactory::AlgorithmFactory(std::string prefix, bool listInMenus)
		: m_prefix(std::move(prefix))
		, m_listInMenus(listInMenus)
	{
	}

	bool AlgorithmFactory::registerDescriptor(Descriptor descriptor)
	{
		for (const auto& d : m_descriptors)
			if (d.id == descriptor.id)
				return false;
		m_descriptors.push_back(std::move(descriptor));
		return true;
	}

	void AlgorithmFactory::stamp(Algorithm& algorithm, const std::string& fullId, const std::string& menuPath,
								 const DataList& data, const std::optional<Properties>& defaults)
	{
		auto parts = String::split(menuPath, ";");
		std::string name = parts.empty() ? menuPath : parts.back();
		algorithm.factoryInfo() = Algorithm::FactoryInfo(fullId, name, data);
		// The global settings go in before the registration defaults, so the defaults are applied
		// last.
		if (auto* io = dynamic_cast<IoAlgorithm*>(&algorithm))
			io->configureFromGlobalSettings();
		if (defaults)
			algorithm.configure(&*defaults);
	}

	std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		const Descriptor* d = algorithmDescriptor(id);
		return d ? d->create(data) : nullptr;
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
	{
		std::vector<const Descriptor*> result;
		for (const auto& d : m_descriptors)
			if (d.isCompatible(data))
				result.push_back(&d);
		return result;
	}

	const AlgorithmFactory::Descriptor* AlgorithmFactory::algorithmDescriptor(const std::string& id, bool allowShortId) const
	{
		// With prefix "A" and `allowShortId`, both "A.B" and "B" find the descriptor "A.B".
		for (const auto& d : m_descriptors)
			if (d.id == id || (allowShortId && d.id == fullId(id)))
				return &d;
		return nullptr;
	}

	std::string AlgorithmFactory::idOf(const Algorithm& algorithm) const
	{
		// `typeid` on the reference yields the dynamic type, so an unregistered subclass is not
		// found under its base class's id.
		auto it = m_typeIds.find(std::type_index(typeid(algorithm)));
		return it == m_typeIds.end() ? std::string() : it->second;
	}
}
