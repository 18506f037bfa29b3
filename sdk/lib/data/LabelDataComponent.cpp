/*
 * Keeps a name, colour and visibility for label values 0 to 255, and turns them into a colour
 * table for 2D display. Labels come from stored properties, from direct edits or from scanning the
 * pixels of an image set. The single-value setters go through one edit helper, which copies the
 * configuration, changes it and stores it only if it differs. Changes to the labels end in one
 * notification step that marks the colour table outdated before listeners run; the table is
 * rebuilt when next asked for.
 */
#include "sdk/lib/data/LabelDataComponent.h"

#include "sdk/core/Colors.h"
#include "sdk/core/Properties.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <array>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		// The bounds match the 256 columns of the colour table, so a stored value is a valid
		// column index.
		bool isLabelValue(int value) { return value >= 0 && value <= 255; }

	}

	LabelDataComponent::LabelDataComponent(const SharedImageSet*) {}

	// Only the settings are copied; the colour table image is not, so two components never write
	// into the same one.
	LabelDataComponent::LabelDataComponent(const LabelDataComponent& other)
		: DataComponent<LabelDataComponent>(other)
		, m_configs(other.m_configs)
		, m_sourceModality(other.m_sourceModality)
	{
	}

	LabelDataComponent& LabelDataComponent::operator=(const LabelDataComponent& other)
	{
		if (this == &other || *this == other)
			return *this;
		m_configs = other.m_configs;
		m_sourceModality = other.m_sourceModality;
		notify();
		return *this;
	}

	void LabelDataComponent::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("sourceModality", m_sourceModality);
		for (const auto& [value, config] : m_configs)
		{
			Properties* label = properties->addSubProperties("Label");
			label->setParam("value", value);
			label->setParam("name", config.name);
			label->setParam("color", config.color);
			label->setParam("visible2d", config.visible2d);
			label->setParam("visible3d", config.visible3d);
			label->setParam("description", config.description);
			label->setParam("category", config.category);
			label->setParam("type", config.type);
			label->setParam("anatomicRegion", config.anatomicRegion);
			label->setParam("modifier", config.modifier);
		}
	}

	void LabelDataComponent::configure(const Properties* properties)
	{
		// Without the source modality the properties are taken as holding no label settings, and
		// the present state stays untouched.
		int sourceModality = 0;
		if (!properties || !properties->param("sourceModality", sourceModality))
			return;
		// Labels are collected apart from the current ones, so the result replaces them as a whole
		// and labels absent from the properties disappear.
		std::map<int, LabelConfig> configs;
		for (const Properties* label : properties->subProperties())
		{
			int value = -1;
			if (label->name() != "Label" || !label->param("value", value) || !isLabelValue(value))
				continue;
			// Starting from the default means that a parameter missing in the properties keeps its
			// default value. If a value occurs twice, the later entry wins.
			LabelConfig config = defaultLabelConfig(value);
			label->param("name", config.name);
			label->param("color", config.color);
			label->param("visible2d", config.visible2d);
			label->param("visible3d", config.visible3d);
			label->param("description", config.description);
			label->param("category", config.category);
			label->param("type", config.type);
			label->param("anatomicRegion", config.anatomicRegion);
			label->param("modifier", config.modifier);
			configs[value] = config;
		}
		m_sourceModality = sourceModality;
		if (configs != m_configs)
		{
			m_configs = std::move(configs);
			notify();
		}
	}

	bool LabelDataComponent::operator==(const LabelDataComponent& other) const
	{
		return m_configs == other.m_configs && m_sourceModality == other.m_sourceModality;
	}

	std::optional<LabelDataComponent::LabelConfig> LabelDataComponent::labelConfig(int value) const
	{
		auto it = m_configs.find(value);
		if (it == m_configs.end())
			return std::nullopt;
		return it->second;
	}

	bool LabelDataComponent::setLabelConfig(int value, const LabelConfig& config)
	{
		if (!isLabelValue(value))
			return false;
		// The insertion does nothing when the value is present; only then is the old configuration
		// compared, and an equal one returns true without a signal.
		auto [it, inserted] = m_configs.try_emplace(value, config);
		if (!inserted)
		{
			if (it->second == config)
				return true;
			it->second = config;
		}
		notify();
		return true;
	}

	void LabelDataComponent::setLabelConfigs(const std::map<int, LabelConfig>& configs)
	{
		// Values outside 0 to 255 are dropped silently, and the comparison below uses what is
		// left, so a map differing only in such values causes no signal.
		std::map<int, LabelConfig> accepted;
		for (const auto& [value, config] : configs)
			if (isLabelValue(value))
				accepted.emplace(value, config);
		if (accepted == m_configs)
			return;
		m_configs = std::move(accepted);
		notify();
	}

	bool LabelDataComponent::removeLabel(int value)
	{
		if (m_configs.erase(value) == 0)
			return false;
		notify();
		return true;
	}

	bool LabelDataComponent::modify(int value, const std::function<void(LabelConfig&)>& change)
	{
		if (!isLabelValue(value))
			return false;
		// The edit works on a copy, so the stored label stays unchanged for the comparison that
		// decides about the signal. A value without a label starts from its default and is thereby
		// added.
		LabelConfig config = labelConfig(value).value_or(defaultLabelConfig(value));
		change(config);
		return setLabelConfig(value, config);
	}

	bool LabelDataComponent::setLabelName(int value, const std::string& name)
	{
		return modify(value, [&](LabelConfig& c) { c.name = name; });
	}

	bool LabelDataComponent::setLabelColor(int value, const Eigen::Vector4d& color)
	{
		return modify(value, [&](LabelConfig& c) { c.color = color; });
	}

	bool LabelDataComponent::setVisibility2d(int value, bool visible)
	{
		return modify(value, [&](LabelConfig& c) { c.visible2d = visible; });
	}

	bool LabelDataComponent::setVisibility3d(int value, bool visible)
	{
		return modify(value, [&](LabelConfig& c) { c.visible3d = visible; });
	}

	bool LabelDataComponent::setVisibility(int value, bool visible2d, bool visible3d)
	{
		return modify(value, [&](LabelConfig& c) {
			c.visible2d = visible2d;
			c.visible3d = visible3d;
		});
	}

	LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value)
	{
		// Golden-ratio hue steps keep neighbouring values far apart on the colour wheel.
		const double hue = std::fmod(0.02 + value * 0.618033988749895, 1.0);
		// Saturation changes every two values and brightness every value, a pattern of four. Value
		// 1 gets hue 0.638 (about 230 degrees), saturation 0.9 and brightness 1.0; value 2 gets
		// hue 0.256 (about 92 degrees), 0.6 and 0.85.
		const double saturation = (value / 2) % 2 ? 0.6 : 0.9;
		const double brightness = value % 2 ? 1.0 : 0.85;
		LabelConfig config;
		config.name = "Label " + std::to_string(value);
		config.color << Math::HSVtoRGB({hue * 360.0, saturation, brightness}), 1.0;
		return config;
	}

	int LabelDataComponent::detectLabels(const SharedImageSet& set)
	{
		// One table covers all frames, so a value found in several of them counts once.
		std::array<bool, 256> present{};
		for (int i = 0; i < set.size(); ++i)
		{
			std::shared_ptr<SharedImage> frame = set.getShared(i);
			std::shared_ptr<MemImage> image = frame ? frame->sharedMem() : nullptr;
			// Frames without a CPU image or with non-integer pixels are skipped, the others still
			// count.
			if (!image || !Utils::isIntegralPixelType(image->type()))
				continue;
			Utils::typeSwitch(image->type(), [&]<typename T>() {
				const T* data = static_cast<const TypedImage<T>&>(*image).pointer();
				const size_t n = image->elementCount();
				for (size_t k = 0; k < n; ++k)
				{
					const auto v = data[k];
					// Zero is left out, so it gets no label here; the upper bound keeps the index
					// inside the table for wider pixel types.
					if (v > 0 && v <= 255)
						present[size_t(v)] = true;
				}
			});
		}
		int added = 0;
		for (int v = 1; v < 256; ++v)
		{
			// Existing labels keep their configuration and are not counted.
			if (present[size_t(v)] && m_configs.try_emplace(v, defaultLabelConfig(v)).second)
				++added;
		}
		// One signal covers all new labels, and none is sent when nothing was added.
		if (added > 0)
			notify();
		return added;
	}

	std::shared_ptr<SharedImage> LabelDataComponent::colormap2d() const
	{
		// The image is created once and later rewritten in place, so holders of the pointer see
		// updated colours after the next call.
		if (!m_colormap)
			m_colormap = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 256, 1, 1, 4));
		if (m_colormapCurrent)
			return m_colormap;
		auto& image = static_cast<TypedImage<float>&>(*m_colormap->mem());
		// Clearing first makes values without a label fully transparent and wipes labels removed
		// since the last build.
		image.fill(0.0);
		for (const auto& [value, config] : m_configs)
		{
			for (int c = 0; c < 3; ++c)
				image.at(value, 0, 0, c) = float(config.color[c]);
			// A hidden label keeps its colour and only loses its opacity.
			image.at(value, 0, 0, 3) = config.visible2d ? float(config.color[3]) : 0.0f;
		}
		m_colormapCurrent = true;
		m_colormap->setDirtyMem();
		return m_colormap;
	}

	void LabelDataComponent::notify()
	{
		// The flag is reset before the signal, so a listener asking for the colour table gets a
		// rebuilt one.
		m_colormapCurrent = false;
		changed.emitSignal(this);
	}
}
