/*
 * Gives access to the configuration and the surface of one label value. Getters and setters go
 * straight to the label map's component, while m_cached is a copy kept to detect changes: the
 * component's signal leads to onComponentChanged, which compares and passes on real differences.
 * The label map is held by plain pointer and must outlive its use here.
 */
#include "structures/Structure.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructureMesher.h"

namespace Quorvane::Seg
{
	Structure::Structure(SharedImageSet& labelMap, int labelValue)
		: m_labelMap(&labelMap)
		, m_labelValue(labelValue)
	{
		LabelDataComponent& labels = component();
		if (!labels.hasLabel(labelValue))
		{
			QV_LOG(Log::Warning, "Seg::Structure", "Trying to create a Structure instance for a label value without LabelConfig");
			labels.setLabelConfig(labelValue, LabelDataComponent::defaultLabelConfig(labelValue));
		}
		// Cached before connecting, so the default set above does not come back as a change of
		// this structure.
		m_cached = labels.labelConfig(labelValue).value_or(LabelDataComponent::LabelConfig());
		labels.changed.connect(this, [this](LabelDataComponent*) { onComponentChanged(); });
	}

	Structure::~Structure() = default;

	LabelDataComponent& Structure::component() const
	{
		return LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*m_labelMap);
	}

	void Structure::onComponentChanged()
	{
		// The component's signal does not say which value changed, hence the comparison. A removed
		// configuration leaves the cache alone and emits nothing.
		const auto config = component().labelConfig(m_labelValue);
		if (config && *config != m_cached)
		{
			m_cached = *config;
			changed.emitSignal();
		}
	}

	std::string Structure::name() const
	{
		const auto config = component().labelConfig(m_labelValue);
		return config ? config->name : "<Unknown Structure>";
	}

	void Structure::setName(const std::string& name)
	{
		component().setLabelName(m_labelValue, name);
	}

	Eigen::Vector4d Structure::color() const
	{
		const auto config = component().labelConfig(m_labelValue);
		return config ? config->color : Eigen::Vector4d::Zero();
	}

	void Structure::setColor(const Eigen::Vector4d& color)
	{
		component().setLabelColor(m_labelValue, color);
	}

	bool Structure::isVisible2d() const
	{
		const auto config = component().labelConfig(m_labelValue);
		return config && config->visible2d;
	}

	bool Structure::isVisible3d() const
	{
		const auto config = component().labelConfig(m_labelValue);
		return config && config->visible3d;
	}

	void Structure::setVisible2d(bool visible)
	{
		// A value without configuration reads as hidden, so hiding it does not touch the
		// component.
		if (isVisible2d() != visible)
			component().setVisibility2d(m_labelValue, visible);
	}

	void Structure::setVisible3d(bool visible)
	{
		if (isVisible3d() != visible)
			component().setVisibility3d(m_labelValue, visible);
	}

	void Structure::setVisible(bool visible)
	{
		// Visible means 2D or 3D: with 2D on and 3D off, true returns here and 3D stays off, while
		// false switches 2D off.
		if (isVisible() == visible)
			return;
		// Both flags change under one blocker, so listeners hear of the change once, also when only
		// the 2D flag really changed.
		const LabelDataComponent::LabelConfig before = m_cached;
		{
			SignalBlocker blocker(changed);
			setVisible2d(visible);
			setVisible3d(visible);
		}
		// The blocker held back only this structure's signal; onComponentChanged still ran and
		// brought m_cached up to date.
		if (m_cached != before)
			changed.emitSignal();
	}

	std::unique_ptr<Mesh> Structure::extractMesh() const
	{
		// Works on the calling thread and leaves m_mesh alone; storing a result is up to setMesh.
		const MemImage* frame = m_labelMap->mem(-1);
		if (!frame)
			return nullptr;
		std::shared_ptr<TypedImage<std::uint8_t>> mask = StructureMesher::createMask(*frame, m_labelValue);
		if (!mask)
			return nullptr;
		return StructureMesher::meshFromMask(std::move(mask), m_labelMap->matrix());
	}

	void Structure::setMesh(std::shared_ptr<const Mesh> mesh)
	{
		m_mesh = std::move(mesh);
		meshChanged.emitSignal();
	}
}
