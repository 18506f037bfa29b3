#pragma once
// A plug-in's algorithm factory: a list of descriptors, each with an id, a menu path, attribute
// flags, a compatibility test and a creator built from the class's static `createCompatible`.

#include "sdk/core/Flags.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace Quorvane
{
	class AlgorithmFactory
	{
	public:
		struct Descriptor
		{
			enum AlgorithmAttributes : unsigned
			{
				None = 0,
				Hidden = 1,         ///< not listed in menus
				NeedsSelection = 2, ///< only offered when the data fit exactly
			};

			std::string id;
			std::string menuPath;
			Flags<AlgorithmAttributes> attributes;
			bool isIo = false;
			std::function<std::unique_ptr<Algorithm>(const DataList&)> create;
			std::function<bool(const DataList&)> isCompatible;

			/// The last ";"-part of the menu path.
			std::string displayName() const;
		};

		/// `prefix` is prepended with a full stop to every id registered here.
		explicit AlgorithmFactory(std::string prefix, bool listInMenus = true);
		virtual ~AlgorithmFactory() = default;
		AlgorithmFactory(const AlgorithmFactory&) = delete;
		AlgorithmFactory& operator=(const AlgorithmFactory&) = delete;

		/// Registers class T under `prefix.id`. A duplicate id is refused with a warning.
		template <typename T>
		void registerAlgorithm(std::string id, std::string menuPath, Flags<Descriptor::AlgorithmAttributes> attributes = {},
							   std::optional<Properties> defaults = std::nullopt);

		virtual std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		virtual std::vector<const Descriptor*> compatibleDescriptors(const DataList& data) const;
		/// The descriptor of `id` (full id; with `allowShortId` also the id without the prefix).
		virtual const Descriptor* algorithmDescriptor(const std::string& id, bool allowShortId = false) const;
		virtual const std::vector<Descriptor>& algorithmDescriptors() const { return m_descriptors; }
		/// The full id under which the class of `algorithm` was registered, or empty.
		std::string idOf(const Algorithm& algorithm) const;

		const std::string& prefix() const { return m_prefix; }
		bool listInMenus() const { return m_listInMenus; }

	protected:
		/// Stores a descriptor; false when its id is already taken.
		bool registerDescriptor(Descriptor descriptor);

	private:
		std::string fullId(const std::string& id) const { return m_prefix.empty() ? id : m_prefix + "." + id; }
		static void stamp(Algorithm& algorithm, const std::string& fullId, const std::string& menuPath, const DataList& data,
						  const std::optional<Properties>& defaults);

		std::string m_prefix;
		bool m_listInMenus;
		std::vector<Descriptor> m_descriptors;
		std::map<std::type_index, std::string> m_typeIds;
	};

	template <typename T>
	void AlgorithmFactory::registerAlgorithm(std::string id, std::string menuPath,
											 Flags<Descriptor::AlgorithmAttributes> attributes,
											 std::optional<Properties> defaults)
	{
		const std::string full = fullId(id);
		for (const auto& d : m_descriptors)
		{
			if (d.id == full)
			{
				QV_LOG(Log::Warning, "AlgorithmFactory", "Algorithm already registered: " + full);
				return;
			}
		}

		Descriptor descriptor;
		descriptor.id = full;
		descriptor.menuPath = menuPath;
		descriptor.attributes = attributes;
		descriptor.isCompatible = [](const DataList& data) { return T::createCompatible(data, nullptr); };
		descriptor.create = [full, menuPath, defaults](const DataList& data) -> std::unique_ptr<Algorithm> {
			Algorithm* raw = nullptr;
			try
			{
				if (!T::createCompatible(data, &raw))
				{
					delete raw;
					return nullptr;
				}
			}
			catch (const std::exception& e)
			{
				delete raw;
				QV_LOG(Log::Error, "", "Cannot create algorithm " + menuPath + ": " + e.what());
				return nullptr;
			}
			catch (...)
			{
				// Exceptions of any type stay inside the plug-in.
				delete raw;
				QV_LOG(Log::Error, "", "Cannot create algorithm " + menuPath + ": unknown exception");
				return nullptr;
			}
			if (!raw)
				return nullptr;
			std::unique_ptr<Algorithm> algorithm(raw);
			stamp(*algorithm, full, menuPath, data, defaults);
			return algorithm;
		};
		if (registerDescriptor(std::move(descriptor)))
			m_typeIds[std::type_index(typeid(T))] = full;
	}
}
