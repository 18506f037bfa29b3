/*
 * Holds the process-wide lists of algorithm, panel and annotation factories and answers queries
 * across them. The registry owns the factories it is given, and each access to the lists takes
 * `m_mutex`. Queries walk the factories in the order they were added, so that order decides
 * between competing matches. The descriptor pointers handed out belong to the factories and are
 * not protected once the lock is released.
 */
#include "sdk/lib/algorithm/FactoryRegistry.h"

#include "sdk/lib/algorithm/AlgorithmController.h"

namespace Quorvane
{
	FactoryRegistry& FactoryRegistry::get()
	{
		static FactoryRegistry registry;
		return registry;
	}

	void FactoryRegistry::addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory)
	{
		// Null factories are dropped here, which lets the loops below dereference every entry
		// without a check.
		if (!factory)
			return;
		std::lock_guard lock(m_mutex);
		m_algorithmFactories.push_back(std::move(factory));
	}

	void FactoryRegistry::addControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory)
	{
		if (!factory)
			return;
		std::lock_guard lock(m_mutex);
		m_controllerFactories.push_back(std::move(factory));
	}

	void FactoryRegistry::addAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory)
	{
		if (!factory)
			return;
		std::lock_guard lock(m_mutex);
		m_annotationFactories.push_back(std::move(factory));
	}

	// Destroys the factories, so descriptor pointers obtained earlier must not be used afterwards.
	void FactoryRegistry::clear()
	{
		std::lock_guard lock(m_mutex);
		m_algorithmFactories.clear();
		m_controllerFactories.clear();
		m_annotationFactories.clear();
	}

	const AlgorithmFactory::Descriptor* FactoryRegistry::algorithmDescriptor(const std::string& id, bool allowShortId) const
	{
		std::lock_guard lock(m_mutex);
		// The first factory that knows the id wins; with `allowShortId`, two factories can both
		// match the same short id.
		for (const auto& f : m_algorithmFactories)
			if (const auto* d = f->algorithmDescriptor(id, allowShortId))
				return d;
		return nullptr;
	}

	std::vector<const AlgorithmFactory::Descriptor*> FactoryRegistry::algorithmDescriptors() const
	{
		std::lock_guard lock(m_mutex);
		std::vector<const AlgorithmFactory::Descriptor*> result;
		for (const auto& f : m_algorithmFactories)
			for (const auto& d : f->algorithmDescriptors())
				result.push_back(&d);
		return result;
	}

	std::vector<const AlgorithmFactory::Descriptor*> FactoryRegistry::compatibleDescriptors(const DataList& data) const
	{
		std::lock_guard lock(m_mutex);
		std::vector<const AlgorithmFactory::Descriptor*> result;
		for (const auto& f : m_algorithmFactories)
			for (const auto* d : f->compatibleDescriptors(data))
				result.push_back(d);
		return result;
	}

	std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		// Takes no lock itself: `algorithmDescriptor` locks for the lookup, and the creator then
		// runs with the mutex released.
		const auto* d = algorithmDescriptor(id);
		return d ? d->create(data) : nullptr;
	}

	AlgorithmController* FactoryRegistry::createController(Algorithm* algorithm) const
	{
		std::lock_guard lock(m_mutex);
		// Asks each factory in turn and stops at the first panel, which the caller then owns. The
		// factories' `create` runs while the mutex is held.
		for (const auto& f : m_controllerFactories)
			if (auto* c = f->create(algorithm))
				return c;
		return nullptr;
	}

	size_t FactoryRegistry::algorithmFactoryCount() const
	{
		std::lock_guard lock(m_mutex);
		return m_algorithmFactories.size();
	}

	size_t FactoryRegistry::controllerFactoryCount() const
	{
		std::lock_guard lock(m_mutex);
		return m_controllerFactories.size();
	}
}
