#pragma once
// A plug-in's panel factory: given an algorithm instance, builds its panel or nothing.

#include <memory>
#include <string>

namespace Quorvane
{
	class Algorithm;
	class AlgorithmController;

	class AlgorithmControllerFactory
	{
	public:
		explicit AlgorithmControllerFactory(std::string prefix, bool exclusive = false)
			: m_prefix(std::move(prefix))
			, m_exclusive(exclusive)
		{
		}
		virtual ~AlgorithmControllerFactory() = default;

		/// A new panel for `algorithm` (owned by the caller), or null when this factory has none.
		virtual AlgorithmController* create(Algorithm* algorithm) const = 0;

		const std::string& prefix() const { return m_prefix; }
		bool exclusive() const { return m_exclusive; }

	private:
		std::string m_prefix;
		bool m_exclusive;
	};

	/// Factory of annotation types that a plug-in may add; this plug-in has none.
	class DataAnnotationFactory
	{
	public:
		virtual ~DataAnnotationFactory() = default;
	};
}
