#pragma once
// Linear mappings of stored image values to physical quantities (for example Hounsfield units
// or SUV), each with its unit.

#include "sdk/lib/data/DataComponent.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class RealWorldMappingDataComponent : public DataComponent<RealWorldMappingDataComponent>
	{
	public:
		struct Mapping
		{
			std::string unit;
			double slope = 1.0;
			double intercept = 0.0;

			double apply(double stored) const { return stored * slope + intercept; }
			bool operator==(const Mapping& other) const = default;
		};

		RealWorldMappingDataComponent() = default;
		bool operator==(const RealWorldMappingDataComponent& other) const { return m_mappings == other.m_mappings; }

		std::string id() const override { return "RealWorldMappingDataComponent"; }

		const std::vector<Mapping>& getMappings() const { return m_mappings; }
		void setMappings(std::vector<Mapping> mappings) { m_mappings = std::move(mappings); }

	private:
		std::vector<Mapping> m_mappings;
	};
}
