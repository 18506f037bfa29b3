/*
 * Renders a background, the subclass's content and a list of borrowed objects into an offscreen
 * colour and depth target that is made on demand. Each render makes the context current, checks
 * the target against the view's size, clears it, lets the subclass set the camera and draw, and
 * then draws the objects. The object list gives the drawing order and a table beside it answers
 * membership; both must change together. Reading back or saving an image always renders first.
 */
#include "sdk/gl/GlView.h"

#include "sdk/lib/io/PngIO.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlObject.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace Quorvane
{
	GlView::GlView(int width, int height)
		: m_width(std::max(1, width))
		, m_height(std::max(1, height))
	{
		m_state.setViewport({0, 0, m_width, m_height});
	}

	GlView::~GlView() = default;

	void GlView::setSize(int width, int height)
	{
		m_width = std::max(1, width);
		m_height = std::max(1, height);
		m_state.setViewport({0, 0, m_width, m_height});
	}

	void GlView::addObject(GlObject* object)
	{
		if (!object || hasObject(object))
			return;
		m_objects.push_back(object);
		// The signal connection takes the object out of both containers when it is destroyed, so
		// no dangling pointer stays in the list.
		m_members.emplace(object, object->destroyed.connect(this, [this](const GlObject* gone) { removeObject(gone); }));
	}

	void GlView::forget(std::unordered_map<const GlObject*, std::shared_ptr<SignalConnection>>::iterator member)
	{
		// The connection is moved out before the erase because erasing invalidates the iterator,
		// and it is still needed for the disconnect.
		const std::shared_ptr<SignalConnection> connection = std::move(member->second);
		m_members.erase(member);
		if (connection)
			connection->disconnect();
	}

	bool GlView::removeObject(const GlObject* object)
	{
		const auto member = m_members.find(object);
		if (member == m_members.end())
			return false;
		forget(member);
		m_objects.erase(std::find(m_objects.begin(), m_objects.end(), object));
		return true;
	}

	void GlView::removeObjects(const std::vector<const GlObject*>& objects)
	{
		bool removed = false;
		for (const GlObject* object : objects)
			if (const auto member = m_members.find(object); member != m_members.end())
			{
				forget(member);
				removed = true;
			}
		// The table is already reduced, so one sweep drops every listed object no longer in it. An
		// object named twice is simply not found the second time.
		if (removed)
			std::erase_if(m_objects, [this](const GlObject* object) { return !m_members.contains(object); });
	}

	bool GlView::hasObject(const GlObject* object) const
	{
		return m_members.contains(object);
	}

	void GlView::setVisibleData(const DataList& data)
	{
		m_visibleData = data;
	}

	bool GlView::ensureTarget()
	{
		// A size change is noticed here, at the next render, not in `setSize`.
		if (m_color && m_color->width() == m_width && m_color->height() == m_height && m_framebuffer)
			return true;
		m_color = std::make_unique<GL::Texture>(GL_RGBA8, Eigen::Vector3i(m_width, m_height, 1));
		m_depth = std::make_unique<GL::Texture>(GL_DEPTH_COMPONENT24, Eigen::Vector3i(m_width, m_height, 1));
		m_framebuffer = std::make_unique<GL::Framebuffer>();
		if (!m_color->isValid() || !m_depth->isValid() || !m_framebuffer->attach(*m_color))
			return false;
		glNamedFramebufferTexture(m_framebuffer->id(), GL_DEPTH_ATTACHMENT, m_depth->id(), 0);
		return m_framebuffer->isComplete();
	}

	bool GlView::render()
	{
		if (!GL::Context::ensureCurrent())
			return false;
		if (!ensureTarget())
		{
			QV_LOG(Log::Error, "GL.View", "Could not create the render target of a view");
			// Without this reset the next call would find a colour texture of the right size and a
			// framebuffer, and take the incomplete target for a usable one.
			m_framebuffer.reset();
			return false;
		}
		GL::StateGuard guard;
		if (!m_framebuffer->bind())
			return false;
		glViewport(0, 0, m_width, m_height);
		// Scissoring and write masks also limit glClear, so they are reset before it.
		glDisable(GL_SCISSOR_TEST);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDepthMask(GL_TRUE);
		glClearColor(float(m_background[0]), float(m_background[1]), float(m_background[2]), float(m_background[3]));
		glClearDepth(1.0);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		// With no depth test, later drawing covers earlier drawing unless a draw call turns the
		// test on itself.
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_CULL_FACE);
		updateCamera();
		drawContent();
		// Copy: an object may remove itself (or others) while drawing.
		const std::vector<GlObject*> objects = m_objects;
		// Membership is checked by pointer alone before the object is touched, so one removed or
		// destroyed by an earlier draw is skipped.
		for (GlObject* object : objects)
			if (hasObject(object) && object->visible())
				object->draw(*this);
		glFinish();
		return true;
	}

	QImage GlView::renderImage()
	{
		if (!render())
			return {};
		QImage image(m_width, m_height, QImage::Format_RGBA8888);
		if (!m_color->download(GL_RGBA, GL_UNSIGNED_BYTE, image.bits(), static_cast<std::size_t>(image.sizeInBytes())))
			return {};
		// GL rows run bottom-up.
		return image.mirrored(false, true);
	}

	bool GlView::saveImage(const std::string& path)
	{
		const QImage image = renderImage();
		return !image.isNull() && PngIO::writeImage(image, path);
	}
}
