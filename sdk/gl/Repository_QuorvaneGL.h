#pragma once
// The GL layer's own resource repository "QuorvaneGL": the built-in shader stages (for example
// "QuorvaneGL/FixedFunctionPipeline.vert"). It registers itself while the library is loaded.

#include "sdk/core/Resource.h"

#include <map>
#include <string>

namespace Quorvane::GL
{
	class Repository_QuorvaneGL : public Resource::Repository
	{
	public:
		Repository_QuorvaneGL();

		std::string name() const override { return "QuorvaneGL"; }
		bool contains(std::string_view name) const override;
		std::optional<ByteBuffer> query(std::string_view name) const override;

	private:
		std::map<std::string, std::string_view, std::less<>> m_sources;
	};
}
