#pragma once
// The plug-in object of libQuorvaneSeg: metadata, and in `init` the hand-over of the algorithm
// and panel factories to the host and the installation of the shader repository.

#include "sdk/lib/algorithm/QuorvaneLibPlugin.h"

#include <memory>

namespace Quorvane
{
	class Repository_QuorvaneSeg;

	class SegPlugin : public QuorvaneLibPlugin
	{
	public:
		SegPlugin();
		~SegPlugin() override;

		std::string author() const override;
		std::string description() const override;
		std::vector<std::string> dependencies() const override;
		int init() override;

		static const char* id();

		/// The repository installed by the last `init`, or null.
		const Repository_QuorvaneSeg* repository() const { return m_repository.get(); }

	private:
		std::unique_ptr<Repository_QuorvaneSeg> m_repository;
	};
}
