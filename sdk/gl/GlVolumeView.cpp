/*
 * Shows image sets as volumes from a fixed direction and finds the world point under a pixel. Each
 * render fits an orthographic camera around all frames and objects, then ray casts label maps on
 * the GPU and draws the other frames as box outlines. Picking works separately on the CPU: it
 * marches through the frames' voxels along a ray unprojected with the matrices in the view state.
 * Those matrices are refreshed only while rendering, so after a change of data or size a render
 * must come before a pick.
 */
#include "sdk/gl/GlVolumeView.h"

#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlObject.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <epoxy/gl.h>

#include <cmath>

namespace Quorvane
{
	namespace
	{
		/// The eight world corners of a frame's voxel box.
		std::array<Eigen::Vector3d, 8> frameCorners(const SharedImage& frame)
		{
			const Eigen::Vector3d d = frame.descriptor().dimensions().cast<double>();
			std::array<Eigen::Vector3d, 8> corners;
			for (int i = 0; i < 8; ++i)
			{
				// Voxel centres lie on whole numbers, so the box reaches half a voxel beyond them.
				// Bits 0, 1 and 2 of the index choose the high side in x, y and z: corner 5 is
				// high x, low y, high z.
				const Eigen::Vector3d p((i & 1) ? d.x() - 0.5 : -0.5, (i & 2) ? d.y() - 0.5 : -0.5,
										(i & 4) ? d.z() - 0.5 : -0.5);
				corners[size_t(i)] = frame.pixelToWorld(p);
			}
			return corners;
		}
	}

	GlVolumeView::GlVolumeView(int width, int height)
		: GlView(width, height)
	{
	}

	GlVolumeView::~GlVolumeView() = default;

	void GlVolumeView::setVisibleData(const DataList& data)
	{
		GlView::setVisibleData(data);
		m_entries.clear();
		// The 3D display options are looked up once here and kept by pointer, so drawing and
		// picking read their current visibility.
		for (SharedImageSet* set : data.getImages())
			m_entries.push_back({set, &LazyInstantiatedDataComponent<DisplayOptions3d, SharedImageSet>::get(*set)});
		m_dirty = true;
	}

	void GlVolumeView::updateCamera()
	{
		Eigen::AlignedBox3d box;
		for (const Entry& e : m_entries)
			if (SharedImage* frame = e.data->get(-1))
				for (const Eigen::Vector3d& c : frameCorners(*frame))
					box.extend(c);
		for (GlObject* object : objects())
			if (!object->bounds().isEmpty())
				box.extend(object->bounds());
		// With nothing to show, a box from −1 to 1 keeps the camera matrices finite.
		if (box.isEmpty())
			box = Eigen::AlignedBox3d(Eigen::Vector3d::Constant(-1.0), Eigen::Vector3d::Constant(1.0));
		// Half the diagonal is the radius of a sphere around the box. The lower limit keeps a
		// single point from giving a division by zero below.
		const double radius = std::max(0.5 * box.diagonal().norm(), 1e-6);
		const Eigen::Vector3d centre = box.center();
		Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
		// There is no rotation: the camera looks along negative z and the centre lands 2r in front
		// of it. A view matrix set by the caller is replaced on each render.
		view.block<3, 1>(0, 3) = -centre - Eigen::Vector3d(0.0, 0.0, 2.0 * radius);
		state().setViewMatrix(view);
		const double aspect = double(width()) / height();
		// The shorter side of the view spans the sphere and the longer one shows more. A 200 × 100
		// view has aspect 2, so its half width is 2r and its half height r.
		const double halfWidth = aspect >= 1.0 ? radius * aspect : radius;
		const double halfHeight = aspect >= 1.0 ? radius : radius / aspect;
		// Orthographic, eye at distance 2r: depths r … 3r.
		const double nearPlane = radius, farPlane = 3.0 * radius;
		Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
		projection(0, 0) = 1.0 / halfWidth;
		projection(1, 1) = 1.0 / halfHeight;
		// Depth r maps to −1 and depth 3r to 1: at z = −r, row 2 gives 1 − 2 = −1.
		projection(2, 2) = -2.0 / (farPlane - nearPlane);
		projection(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
		state().setProjectionMatrix(projection);
	}

	void GlVolumeView::drawContent()
	{
		if (!m_outline)
			m_outline = std::make_unique<GlLine>();
		for (const Entry& e : m_entries)
		{
			SharedImage* frame = e.data->get(-1);
			if (!frame || (e.options && !e.options->visible()))
				continue;
			// When the ray caster declines a label map, the loop goes on to its outline, so the
			// volume still shows.
			if (e.data->modality() == Data::LABEL && frame->descriptor().slices > 1 && rayCastLabelMap(*e.data))
				continue;
			const auto c = frameCorners(*frame);
			// The twelve edges: corners differing in one index bit.
			for (int i = 0; i < 8; ++i)
				for (int bit = 1; bit < 8; bit <<= 1)
					if (!(i & bit))
					{
						m_outline->setPoints(c[size_t(i)], c[size_t(i | bit)]);
						m_outline->draw(*this);
					}
		}
		m_dirty = false;
	}

	bool GlVolumeView::rayCastLabelMap(SharedImageSet& labelMap)
	{
		SharedImage* frame = labelMap.get(-1);
		GlImage* image = frame ? frame->gl() : nullptr;
		// The shader is fed a 3D texture with one label per voxel; other images are left to the
		// caller's fallback.
		if (!image || !image->texture().is3D() || image->descriptor().channels != 1)
			return false;
		const std::shared_ptr<SharedImage> lut =
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(labelMap).colormap2d();
		GlImage* lutImage = lut ? lut->gl() : nullptr;
		if (!lutImage)
			return false;
		if (!m_rayCast)
		{
			m_rayCast = std::make_unique<GL::Program>();
			m_rayCast->createVertexFragment("QuorvaneGL/VolumeRayCast.vert", "QuorvaneGL/VolumeRayCast.frag");
			// Labels are identifiers, so blending neighbours 1 and 3 would invent a label 2.
			// Nearest sampling avoids that for the volume and the colour table.
			m_nearest = std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE);
		}
		GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::DepthTest | GL::StateGuard::Blend);
		// The base render leaves depth testing off. Turning it on also enables depth writes, so
		// overlapping label maps are settled by depth instead of by their order in the list.
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LESS);
		glDisable(GL_BLEND);
		if (!m_rayCast->enable())
			return false;
		const Eigen::Matrix4d projectionView = state().projectionMatrix() * state().viewMatrix();
		const ImageDescriptor desc = image->descriptor();
		m_rayCast->setArgument("u_inverseProjectionView", state().inverseProjectionViewMatrix());
		m_rayCast->setArgument("u_projectionView", projectionView);
		m_rayCast->setArgument("u_worldToTexture", frame->worldToTextureMatrix());
		m_rayCast->setArgument("u_textureToWorld", frame->textureToWorldMatrix());
		m_rayCast->setArgument("u_volume", image->texture(), *m_nearest);
		m_rayCast->setArgument("u_lut", lutImage->texture(), *m_nearest);
		// Undoes the texture's normalisation: an unsigned 8 bit label 7 is read as 7 / 255 and
		// multiplied by 255.
		m_rayCast->setArgument("u_labelScale", 1.0 / GlImage::textureValueScale(desc.pixelType));
		m_rayCast->setArgument("u_size", Eigen::Vector3d(desc.width, desc.height, desc.slices));
		glBindVertexArray(GL::Context::emptyVertexArray());
		// One triangle without vertex buffers; the vertex shader has to make the positions itself.
		glDrawArrays(GL_TRIANGLES, 0, 3);
		glBindVertexArray(0);
		m_rayCast->unbindImages();
		m_rayCast->disable();
		return true;
	}

	std::optional<std::pair<double, Eigen::Vector3d>> GlVolumeView::castRay(const Eigen::Vector2d& window) const
	{
		// Window depths 0 and 1 are the near and far ends of the ray. Later, t is the fraction of
		// the way between them, so hits in different frames can be compared directly.
		const Eigen::Vector3d from = state().unproject({window.x(), window.y(), 0.0});
		const Eigen::Vector3d to = state().unproject({window.x(), window.y(), 1.0});
		std::optional<std::pair<double, Eigen::Vector3d>> best;
		for (const Entry& e : m_entries)
		{
			SharedImage* frame = e.data->get(-1);
			if (!frame || (e.options && !e.options->visible()) || !frame->mem())
				continue;
			const ImageDescriptor desc = frame->descriptor();
			const bool label = e.data->modality() == Data::LABEL;
			// Images are hit at their level in true values: with a negative value scale the stored
			// values run the other way.
			const double level =
				label ? 0.5 : LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*e.data).level();
			// March in pixel space, clipped to the voxel box, half a voxel per step.
			const Eigen::Vector3d a = frame->worldToPixel(from);
			const Eigen::Vector3d b = frame->worldToPixel(to);
			const Eigen::Vector3d dir = b - a;
			// The interval of t is narrowed axis by axis to the part inside the voxel box. With 50
			// voxels, a start at −10 and a direction of 100, an axis leaves 0.095 to 0.595.
			double t0 = 0.0, t1 = 1.0;
			const Eigen::Vector3d dims = desc.dimensions().cast<double>();
			for (int k = 0; k < 3; ++k)
			{
				const double lo = -0.5, hi = dims[k] - 0.5;
				if (std::abs(dir[k]) < 1e-12)
				{
					if (a[k] < lo || a[k] > hi)
						t1 = -1.0;
					continue;
				}
				double s0 = (lo - a[k]) / dir[k], s1 = (hi - a[k]) / dir[k];
				if (s0 > s1)
					std::swap(s0, s1);
				t0 = std::max(t0, s0);
				t1 = std::min(t1, s1);
			}
			if (t0 > t1)
				continue;
			const double length = dir.norm() * (t1 - t0);
			// A length of 50 voxels gives 100 steps. At least one step keeps the division below
			// valid when the ray only touches a corner.
			const int steps = std::max(1, int(std::ceil(length / 0.5)));
			for (int i = 0; i <= steps; ++i)
			{
				// Both ends of the interval are sampled. The hit is reported at the sample itself,
				// without refinement between steps.
				const double t = t0 + (t1 - t0) * i / steps;
				const Eigen::Vector3d p = a + t * dir;
				const double stored = frame->sample(p, 0, false);
				const bool hit = label ? stored > level : desc.storageToOriginal(stored) >= level;
				if (hit)
				{
					if (!best || t < best->first)
						best = std::make_pair(t, frame->pixelToWorld(p));
					// t grows along the march, so the first hit is this frame's nearest. On equal
					// t, the frame listed earlier is kept.
					break;
				}
			}
		}
		return best;
	}

	std::optional<Eigen::Vector3d> GlVolumeView::firstHitpointLocation(const Eigen::Vector2i& pixel, int radius) const
	{
		const Eigen::Vector2d origin(state().viewport().x(), state().viewport().y());
		// Pixels of the disc, by distance from the centre.
		std::vector<Eigen::Vector2i> offsets;
		// Radius 0 tests just the pixel itself and radius 1 adds its four direct neighbours. A
		// negative radius yields no offsets and so no hit.
		for (int dy = -radius; dy <= radius; ++dy)
			for (int dx = -radius; dx <= radius; ++dx)
				if (dx * dx + dy * dy <= radius * radius)
					offsets.emplace_back(dx, dy);
		// The stable sort keeps the scan order among offsets at equal distance, so ties resolve
		// the same way each time.
		std::stable_sort(offsets.begin(), offsets.end(),
						 [](const Eigen::Vector2i& l, const Eigen::Vector2i& r) { return l.squaredNorm() < r.squaredNorm(); });
		for (const Eigen::Vector2i& o : offsets)
			if (auto hit = castRay(origin + (pixel + o).cast<double>() + Eigen::Vector2d(0.5, 0.5)))
				return hit->second;
		return std::nullopt;
	}
}
