#pragma once
// One label value (1 to 255) of one label map, presented as a named, coloured structure. Name,
// colour and visibility live in the label map's LabelDataComponent; the structure reads and writes
// them there and turns changes of its value's configuration into its own `changed` signal.

#include "sdk/core/Signal.h"
#include "sdk/core/Utils.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/Mesh.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	class Structure : public SignalReceiver, public Utils::NotCopyable
	{
	public:
		/// A value without configuration gets the default one (with a warning).
		Structure(SharedImageSet& labelMap, int labelValue);
		~Structure() override;

		/// The configuration of this value changed.
		Signal<> changed;
		/// `setMesh` was called.
		Signal<> meshChanged;

		SharedImageSet* labelMap() const { return m_labelMap; }
		int labelValue() const { return m_labelValue; }

		/// "<Unknown Structure>" when the value has no configuration.
		std::string name() const;
		void setName(const std::string& name);
		/// RGBA; zero without configuration.
		Eigen::Vector4d color() const;
		void setColor(const Eigen::Vector4d& color);
		bool isVisible2d() const;
		bool isVisible3d() const;
		bool isVisible() const { return isVisible2d() || isVisible3d(); }
		void setVisible2d(bool visible);
		void setVisible3d(bool visible);
		/// Sets both flags when the overall visibility differs; `changed` fires once when anything
		/// changed.
		void setVisible(bool visible);

		/// The surface of the value in the focused frame, computed now; null when there is none.
		std::unique_ptr<Mesh> extractMesh() const;
		std::shared_ptr<const Mesh> mesh() const { return m_mesh; }
		/// Stores the mesh and emits `meshChanged`, whatever it was before.
		void setMesh(std::shared_ptr<const Mesh> mesh);

	private:
		LabelDataComponent& component() const;
		void onComponentChanged();

		SharedImageSet* m_labelMap;
		int m_labelValue;
		LabelDataComponent::LabelConfig m_cached;
		std::shared_ptr<const Mesh> m_mesh;
	};
}
