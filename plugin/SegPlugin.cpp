#include "plugin/SegPlugin.h"

#include "plugin/Repository_QuorvaneSeg.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/core/Resource.h"

namespace Quorvane
{
	SegPlugin::SegPlugin() = default;

	SegPlugin::~SegPlugin()
	{
		// The repository removes itself from the resource system when destroyed; the factories
		// belong to the host.
		m_repository.reset();
	}

	std::string SegPlugin::author() const
	{
		return "Quorvane Imaging";
	}

	std::string SegPlugin::description() const
	{
		return "Plugin for advanced Segmentation and Labeling";
	}

	std::vector<std::string> SegPlugin::dependencies() const
	{
		return {"Quorvane.ML"};
	}

	int SegPlugin::init()
	{
		auto algorithms = std::make_unique<SegAlgorithmFactory>();
		auto controllers = std::make_unique<SegAlgorithmControllerFactory>();
		registerFactories(std::move(algorithms), std::move(controllers), nullptr);

		// The new repository is stored before the earlier one is destroyed, so exactly one of
		// ours stays registered.
		auto previous = std::exchange(m_repository, std::make_unique<Repository_QuorvaneSeg>());
		previous.reset();
		Resource::addRepository(m_repository.get());
		return 0;
	}

	const char* SegPlugin::id()
	{
		return "Quorvane.Seg";
	}
}
