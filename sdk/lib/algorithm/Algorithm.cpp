/*
 * Default behaviour for algorithms, plus one settings record shared by the I/O kind; `run` wraps
 * `compute` in a ThreadBudget that lives until `compute` returns.
 */
#include "sdk/lib/algorithm/Algorithm.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/ThreadBudget.h"

namespace Quorvane
{
	Algorithm::~Algorithm() = default;

	void Algorithm::run()
	{
		const ThreadBudget team;
		compute();
	}

	OwningDataList Algorithm::takeOutput()
	{
		return {};
	}

	bool Algorithm::survivesDataDeletion(const Data* data) const
	{
		// Compares addresses, not contents; an algorithm created on no data survives every
		// deletion.
		for (auto* d : m_factoryInfo.data)
			if (d == data)
				return false;
		return true;
	}

	void IoAlgorithm::configureFromGlobalSettings()
	{
		configure(&globalSettings());
	}

	Properties& IoAlgorithm::globalSettings()
	{
		static Properties settings;
		return settings;
	}
}
