#pragma once
// A view rendering into an offscreen framebuffer: a background, the view's own content (images,
// in subclasses) and then its GL objects in the order they were added. The result can be read
// back as an image and saved. Rendering and the objects' `draw` run on the calling thread with
// that thread's GL context current.

#include "sdk/core/Signal.h"
#include "sdk/gl/ViewState.h"
#include "sdk/lib/data/DataList.h"

#include <QImage>

#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	class GlObject;

	namespace GL
	{
		class Framebuffer;
		class Texture;
	}

	class GlView : public SignalReceiver
	{
	public:
		GlView(int width = 256, int height = 256);
		virtual ~GlView();
		GlView(const GlView&) = delete;
		GlView& operator=(const GlView&) = delete;

		int width() const { return m_width; }
		int height() const { return m_height; }
		Eigen::Vector2i size() const { return {m_width, m_height}; }
		/// Resizes the render target (at least 1 × 1) and the viewport.
		void setSize(int width, int height);

		const GL::ViewState& state() const { return m_state; }
		GL::ViewState& state() { return m_state; }

		/// Adds an object (not owned) once; it is dropped automatically when it is destroyed.
		void addObject(GlObject* object);
		/// False when the object was not in the view.
		bool removeObject(const GlObject* object);
		/// Removes many objects in one pass over the view's list; those not in the view are ignored.
		void removeObjects(const std::vector<const GlObject*>& objects);
		bool hasObject(const GlObject* object) const;
		const std::vector<GlObject*>& objects() const { return m_objects; }

		/// The data items the view shows (images, meshes); what the display uses to tell views apart.
		const DataList& visibleData() const { return m_visibleData; }
		virtual void setVisibleData(const DataList& data);
		bool showsData(const Data* data) const { return m_visibleData.index(data) >= 0; }

		const Eigen::Vector4d& backgroundColor() const { return m_background; }
		void setBackgroundColor(const Eigen::Vector4d& color) { m_background = color; }

		/// Renders into the view's framebuffer; false when no context or target can be had.
		bool render();
		/// Renders and reads the result back (top row first); a null image on failure.
		QImage renderImage();
		/// Renders and writes a PNG; false on failure.
		bool saveImage(const std::string& path);
		/// The colour target of the last render (null before the first).
		const GL::Texture* colorTexture() const { return m_color.get(); }

	protected:
		/// Sets the matrices before drawing; the base keeps whatever the caller set.
		virtual void updateCamera() {}
		/// Draws what the view shows beneath its objects.
		virtual void drawContent() {}

	private:
		bool ensureTarget();

		int m_width;
		int m_height;
		GL::ViewState m_state;
		/// Drops an object from the membership table and stops listening for its destruction.
		void forget(std::unordered_map<const GlObject*, std::shared_ptr<SignalConnection>>::iterator member);

		/// Drawing order.
		std::vector<GlObject*> m_objects;
		/// The same objects, each with its connection to the object's `destroyed`, for lookups.
		std::unordered_map<const GlObject*, std::shared_ptr<SignalConnection>> m_members;
		DataList m_visibleData;
		Eigen::Vector4d m_background{0.0, 0.0, 0.0, 1.0};
		std::unique_ptr<GL::Texture> m_color;
		std::unique_ptr<GL::Texture> m_depth;
		std::unique_ptr<GL::Framebuffer> m_framebuffer;
	};
}
