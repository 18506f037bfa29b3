#pragma once
// The process-wide registry of algorithm and panel factories that plug-ins hand to the host.
// Creating an algorithm by id works across all plug-ins.

#include "sdk/lib/algorithm/AlgorithmControllerFactory.h"
#include "sdk/lib/algorithm/AlgorithmFactory.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Quorvane
{
	class FactoryRegistry
	{
	public:
		static FactoryRegistry& get();

		void addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory);
		void addControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory);
		void addAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory);
		/// Drops every factory (the host does this before unloading plug-ins).
		void clear();

		const AlgorithmFactory::Descriptor* algorithmDescriptor(const std::string& id, bool allowShortId = false) const;
		std::vector<const AlgorithmFactory::Descriptor*> algorithmDescriptors() const;
		std::vector<const AlgorithmFactory::Descriptor*> compatibleDescriptors(const DataList& data) const;
		/// Creates the algorithm `id` on `data`; null when the id is unknown or the data do not fit.
		std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		/// The first panel any controller factory builds for `algorithm`, or null.
		AlgorithmController* createController(Algorithm* algorithm) const;

		size_t algorithmFactoryCount() const;
		size_t controllerFactoryCount() const;

	private:
		FactoryRegistry() = default;
		mutable std::mutex m_mutex;
		std::vector<std::unique_ptr<AlgorithmFactory>> m_algorithmFactories;
		std::vector<std::unique_ptr<AlgorithmControllerFactory>> m_controllerFactories;
		std::vector<std::unique_ptr<DataAnnotationFactory>> m_annotationFactories;
	};
}
