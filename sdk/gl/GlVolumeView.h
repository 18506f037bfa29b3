#pragma once
// A 3D view of volumes and objects. The camera is orthographic, looks along −z with +y up and
// fits the bounds of the shown volumes and the objects. Label maps are ray cast on the GPU (the
// first voxel along each ray whose label is shown gives the pixel its label colour and depth);
// other volumes are drawn as their outline box;
// `firstHitpointLocation` finds the first visible voxel under a pixel on the CPU, where visible
// means a label value above 0 for label maps and a value at least the level of the set's 2D
// display options otherwise.

#include "sdk/gl/GlView.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class DisplayOptions3d;
	class GlLine;
	namespace GL
	{
		class Program;
		class Sampler;
	}
	class SharedImageSet;

	class GlVolumeView : public GlView
	{
	public:
		struct Entry
		{
			SharedImageSet* data = nullptr;
			DisplayOptions3d* options = nullptr;
		};

		GlVolumeView(int width = 256, int height = 256);
		~GlVolumeView() override;

		/// The volumes among `data` become the view's entries (with their 3D display options).
		void setVisibleData(const DataList& data) override;
		const std::vector<Entry>& data() const { return m_entries; }
		/// Replaces the volume entries (as a renderer that decides itself what is volume-rendered).
		void setData(std::vector<Entry> entries)
		{
			m_entries = std::move(entries);
			m_dirty = true;
		}

		/// Asks for a redraw of the volumes (their content changed).
		void setDirty() { m_dirty = true; }
		bool isDirty() const { return m_dirty; }

		/// The world position of the first visible voxel along the ray through window pixel
		/// `pixel` (relative to the viewport); when the ray misses, the rays through the pixels
		/// within `radius` pixels are tried, nearest first. Nothing when all miss.
		std::optional<Eigen::Vector3d> firstHitpointLocation(const Eigen::Vector2i& pixel, int radius = 0) const;

	protected:
		void updateCamera() override;
		void drawContent() override;

	private:
		std::optional<std::pair<double, Eigen::Vector3d>> castRay(const Eigen::Vector2d& window) const;

		std::vector<Entry> m_entries;
		bool m_dirty = true;
		/// Draws one label map by ray casting; false when it cannot be drawn that way.
		bool rayCastLabelMap(SharedImageSet& labelMap);

		std::unique_ptr<GlLine> m_outline;
		std::unique_ptr<GL::Program> m_rayCast;
		std::unique_ptr<GL::Sampler> m_nearest;
	};
}
