#pragma once
// Names, colours and visibility of the labels of a label map (values 0 to 255, 0 background).

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataComponent.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class LabelDataComponent : public DataComponent<LabelDataComponent>
	{
	public:
		struct LabelConfig
		{
			std::string name;
			/// Red, green, blue, alpha in [0, 1].
			Eigen::Vector4d color = Eigen::Vector4d::Ones();
			bool visible2d = true;
			bool visible3d = true;
			/// Descriptive coding of the structure, kept for readers and writers of label files.
			std::string description;
			std::string category;
			std::string type;
			std::string anatomicRegion;
			std::string modifier;

			bool operator==(const LabelConfig& other) const = default;
		};

		explicit LabelDataComponent(const SharedImageSet* set = nullptr);
		LabelDataComponent(const LabelDataComponent& other);
		/// Takes the other's configurations; emits `changed` when they differ.
		LabelDataComponent& operator=(const LabelDataComponent& other);
		bool operator==(const LabelDataComponent& other) const;

		std::string id() const override { return "LabelDataComponent"; }

		/// Writes every configuration as a sub-block "Label" (value, name, colour, visibility and
		/// coding) and the source modality.
		void configuration(Properties* properties) const override;
		/// Replaces the configurations by those of a record written by `configuration`; a record
		/// without "sourceModality" is not one and changes nothing.
		void configure(const Properties* properties) override;

		/// Configurations by label value, ascending.
		const std::map<int, LabelConfig>& labelConfigs() const { return m_configs; }
		std::optional<LabelConfig> labelConfig(int value) const;
		bool hasLabel(int value) const { return m_configs.count(value) > 0; }
		/// Sets one configuration; values outside 0 to 255 are refused with false.
		bool setLabelConfig(int value, const LabelConfig& config);
		/// Replaces every configuration (entries outside 0 to 255 dropped).
		void setLabelConfigs(const std::map<int, LabelConfig>& configs);
		bool removeLabel(int value);
		/// The setters below create the default configuration of a value that has none.
		bool setLabelName(int value, const std::string& name);
		bool setLabelColor(int value, const Eigen::Vector4d& color);
		bool setVisibility2d(int value, bool visible);
		bool setVisibility3d(int value, bool visible);
		bool setVisibility(int value, bool visible2d, bool visible3d);

		/// "Label <value>", a colour of a fixed palette that tells neighbouring values apart,
		/// opaque and visible in 2D and 3D.
		static LabelConfig defaultLabelConfig(int value);

		/// Adds the default configuration of every non-zero value found in the set's frames that
		/// has none yet; returns how many were added. Frames of non-integer type are skipped.
		int detectLabels(const SharedImageSet& set);

		/// 256 × 1 RGBA float image: entry v holds the colour of label v, alpha 0 when the label
		/// has no configuration or is hidden in 2D. Kept up to date as the configuration changes.
		std::shared_ptr<SharedImage> colormap2d() const;

		/// Modality the data had before it became a label map.
		int sourceModality() const { return m_sourceModality; }
		void setSourceModality(int modality) { m_sourceModality = modality; }

		/// Emitted after any configuration changed.
		Signal<LabelDataComponent*> changed;

	private:
		bool modify(int value, const std::function<void(LabelConfig&)>& change);
		void notify();

		std::map<int, LabelConfig> m_configs;
		int m_sourceModality = 0;
		mutable std::shared_ptr<SharedImage> m_colormap;
		mutable bool m_colormapCurrent = false;
	};
}
