/*
 * Keeps the pixels of one frame consistent between a CPU image and an optional GPU side, using one
 * flag per side to say whether it is current. Readers of CPU pixels pass through ensureMemLocked,
 * which downloads when just the GPU side is current. Writers declare a change with setDirtyMem or
 * setDirtyGl, which flip the flags, draw a new revision and then emit the signal. The remaining
 * methods convert between pixel, image, texture and world space from the descriptor and the matrix
 * with its cached inverse.
 */
#include "sdk/lib/image/SharedImage.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <cmath>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		// Pixel coordinate of the frame's centre: 2 for 5 voxels, 1.5 for 4, and 0 for a single
		// slice.
		Eigen::Vector3d halfExtent(const ImageDescriptor& d)
		{
			return (d.dimensions().cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
		}

		// Half-float images hold floats in CPU memory.
		PixelType cpuType(PixelType t)
		{
			return t == PixelType::HFloat ? PixelType::Float : t;
		}

		// Revisions of all frames come from here, so no two frames or states share one.
		std::atomic<uint64_t> sharedImageRevisions{0};

		// fetch_add returns the previous count, so the first revision is 1. Relaxed order is
		// enough because just the uniqueness of the number matters here.
		uint64_t nextSharedImageRevision() { return sharedImageRevisions.fetch_add(1, std::memory_order_relaxed) + 1; }

		// The bottom row of the matrix is ignored, so it must be affine (0, 0, 0, 1).
		Eigen::Vector3d transformAffine(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
		{
			return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
		}
	}

	SharedImage::SharedImage(std::shared_ptr<MemImage> mem)
		: m_mem(std::move(mem))
		, m_memCurrent(m_mem != nullptr)
		, m_revision(nextSharedImageRevision())
	{
	}

	SharedImage::SharedImage(const ImageDescriptor& descriptor)
		: SharedImage(MemImage::zeros(descriptor))
	{
	}

	SharedImage::SharedImage(std::unique_ptr<GpuSide> gpu)
		: m_gpu(std::move(gpu))
		, m_gpuCurrent(m_gpu != nullptr)
		, m_revision(nextSharedImageRevision())
	{
	}

	SharedImage::~SharedImage() = default;

	// The caller must hold m_mutex. True means that m_mem may be handed out.
	bool SharedImage::ensureMemLocked() const
	{
		if (m_mem && m_memCurrent)
			return true;
		// There is nothing to download without a current GPU side, so an existing CPU image is
		// used as it is.
		if (!m_gpu || !m_gpuCurrent)
			return m_mem != nullptr;
		const ImageDescriptor desc = m_gpu->image().descriptor();
		// A matching buffer is reused, so holders of the old handle see the downloaded pixels; a
		// difference in spacing alone does not force a new one.
		if (!m_mem || !m_mem->descriptor().isApprox(desc, ImageDescriptor::IgnoreSpacing))
		{
			// A fresh image: users may still hold the old one through sharedMem().
			m_mem = MemImage::create(desc);
			if (!m_mem)
				return false;
		}
		// On failure the CPU flag stays false, so the next request tries the download again.
		if (!m_gpu->download(*m_mem))
		{
			QV_LOG(Log::Error, "SharedImage", "Could not download the image from the GPU");
			return false;
		}
		m_memCurrent = true;
		return true;
	}

	MemImage* SharedImage::mem() const
	{
		std::lock_guard guard(m_mutex);
		return ensureMemLocked() ? m_mem.get() : nullptr;
	}

	std::shared_ptr<MemImage> SharedImage::sharedMem() const
	{
		std::lock_guard guard(m_mutex);
		return ensureMemLocked() ? m_mem : nullptr;
	}

	bool SharedImage::hasMem() const
	{
		std::lock_guard guard(m_mutex);
		return m_mem && m_memCurrent;
	}

	// Never downloads, which makes it cheap enough for descriptor queries on a frame that lives on
	// the GPU.
	Image* SharedImage::img() const
	{
		std::lock_guard guard(m_mutex);
		if (m_mem && (m_memCurrent || !m_gpu))
			return m_mem.get();
		if (m_gpu)
			return &m_gpu->image();
		return m_mem.get();
	}

	ImageDescriptor SharedImage::descriptor() const
	{
		// img() locks the same mutex again, which works because it is recursive.
		std::lock_guard guard(m_mutex);
		const Image* image = img();
		return image ? image->descriptor() : ImageDescriptor();
	}

	void SharedImage::setDirtyMem()
	{
		{
			std::lock_guard guard(m_mutex);
			if (m_mem)
			{
				m_memCurrent = true;
				m_gpuCurrent = false;
			}
		}
		// The revision is renewed before the signal so that listeners already read the new number,
		// and both happen after this method's own lock is released.
		renewRevision();
		contentChanged.emitSignal(this);
	}

	void SharedImage::renewRevision()
	{
		m_revision.store(nextSharedImageRevision(), std::memory_order_release);
	}

	bool SharedImage::hasGl() const
	{
		std::lock_guard guard(m_mutex);
		return m_gpu && m_gpuCurrent;
	}

	void SharedImage::setDirtyGl()
	{
		{
			std::lock_guard guard(m_mutex);
			if (m_gpu)
			{
				m_gpuCurrent = true;
				m_memCurrent = false;
			}
		}
		renewRevision();
		contentChanged.emitSignal(this);
	}

	// The previous side is destroyed without a download; call mem() first if it alone holds the
	// current pixels.
	void SharedImage::setGpuSide(std::unique_ptr<GpuSide> gpu, bool current)
	{
		std::lock_guard guard(m_mutex);
		m_gpu = std::move(gpu);
		m_gpuCurrent = m_gpu && current;
	}

	void SharedImage::setGpuCurrent()
	{
		std::lock_guard guard(m_mutex);
		// The CPU flag is left alone, so after an upload both sides count as current.
		m_gpuCurrent = m_gpu != nullptr;
	}

	bool SharedImage::update(const MemImage& source)
	{
		{
			std::lock_guard guard(m_mutex);
			MemImage* target = ensureMemLocked() ? m_mem.get() : nullptr;
			if (!target || target->dimensions() != source.dimensions() || target->channels() != source.channels())
			{
				QV_LOG(Log::Error, "SharedImage", "Cannot update an image from one of another size");
				return false;
			}
			// Half float and float both use 4-byte floats in CPU memory, so they can be copied as
			// raw bytes; other type pairs are converted element by element with rounding and
			// clamping.
			if (cpuType(target->type()) == cpuType(source.type()))
				std::memcpy(target->pointer(), source.pointer(), target->byteSize());
			else
			{
				const size_t n = target->elementCount();
				for (size_t i = 0; i < n; ++i)
					target->setValueAt(i, source.valueAt(i));
			}
		}
		setDirtyMem();
		return true;
	}

	// Works from the CPU image, so a frame living on the GPU is downloaded and its copy starts
	// without a GPU side. The mask is shared with the copy, not duplicated.
	std::unique_ptr<SharedImage> SharedImage::clone(int options) const
	{
		std::shared_ptr<MemImage> source = sharedMem();
		if (!source)
			return nullptr;
		std::unique_ptr<MemImage> copy;
		if (options & GeometryOnly)
			copy = MemImage::zeros(source->descriptor());
		else
			copy = source->clone();
		if (!copy)
			return nullptr;
		auto result = std::make_unique<SharedImage>(std::move(copy));
		result->setMatrix(m_matrix);
		result->m_mask = m_mask;
		return result;
	}

	void SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool metric)
	{
		// Both sides get the same spacing, so descriptor() agrees whichever one img() picks.
		std::lock_guard guard(m_mutex);
		if (m_mem)
			m_mem->setSpacing(spacing, metric);
		if (m_gpu)
			m_gpu->image().setSpacing(spacing, metric);
	}

	void SharedImage::setMatrix(const Eigen::Matrix4d& matrix)
	{
		m_matrix = matrix;
		// The inverse is cached for the world conversions, so m_matrix must be invertible and must
		// change only together with it.
		m_matrixInverse = matrix.inverse();
	}

	Eigen::Vector3d SharedImage::pixelToWorld(const Eigen::Vector3d& pixel) const
	{
		const ImageDescriptor d = descriptor();
		// With 5 voxels at spacing 0.5, pixel 4 gives (4 − 2) · 0.5 = 1 mm in image space, before
		// the inverse matrix is applied.
		return transformAffine(m_matrixInverse, (pixel - halfExtent(d)).cwiseProduct(d.spacing));
	}

	Eigen::Vector3d SharedImage::worldToPixel(const Eigen::Vector3d& world) const
	{
		const ImageDescriptor d = descriptor();
		return transformAffine(m_matrix, world).cwiseQuotient(d.spacing) + halfExtent(d);
	}

	Eigen::Matrix4d SharedImage::pixelToImageMatrix() const
	{
		const ImageDescriptor d = descriptor();
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.diagonal().head<3>() = d.spacing;
		m.topRightCorner<3, 1>() = -halfExtent(d).cwiseProduct(d.spacing);
		return m;
	}

	Eigen::Matrix4d SharedImage::pixelToWorldMatrix() const
	{
		return m_matrixInverse * pixelToImageMatrix();
	}

	Eigen::Matrix4d SharedImage::worldToPixelMatrix() const
	{
		return pixelToImageMatrix().inverse() * m_matrix;
	}

	Eigen::Matrix4d SharedImage::imageToTextureMatrix() const
	{
		// texture = (pixel + 0.5) / d = image / (spacing · d) + 0.5
		const ImageDescriptor d = descriptor();
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.diagonal().head<3>() = d.extent().cwiseInverse();
		m.topRightCorner<3, 1>().setConstant(0.5);
		return m;
	}

	Eigen::Matrix4d SharedImage::worldToTextureMatrix() const
	{
		return imageToTextureMatrix() * m_matrix;
	}

	Eigen::Matrix4d SharedImage::textureToWorldMatrix() const
	{
		return worldToTextureMatrix().inverse();
	}

	double SharedImage::sample(const Eigen::Vector3d& pixel, int channel, bool interpolate) const
	{
		std::shared_ptr<MemImage> image = sharedMem();
		if (!image || channel < 0 || channel >= image->channels())
			return 0.0;
		const Eigen::Vector3i dims = image->dimensions();
		const Eigen::Vector3d clamped =
			pixel.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin((dims - Eigen::Vector3i::Ones()).cast<double>());
		// If a NaN is left after clamping, the whole position falls back to voxel (0, 0, 0),
		// because converting NaN to an integer is undefined.
		if (!interpolate || clamped.hasNaN())
		{
			const Eigen::Vector3d p = clamped.hasNaN() ? Eigen::Vector3d::Zero() : clamped;
			return image->value(int(std::lround(p.x())), int(std::lround(p.y())), int(std::lround(p.z())), channel);
		}
		const Eigen::Vector3i lo = clamped.array().floor().cast<int>();
		// Capping at the last voxel keeps the upper neighbour inside the image: at x = 3 of 4
		// voxels both neighbours are 3 and the fraction is 0.
		const Eigen::Vector3i hi = (lo + Eigen::Vector3i::Ones()).cwiseMin(dims - Eigen::Vector3i::Ones());
		const Eigen::Vector3d f = clamped - lo.cast<double>();
		double result = 0.0;
		for (int corner = 0; corner < 8; ++corner)
		{
			// The three bits of the corner number choose the upper neighbour in x, y and z: corner
			// 5 takes upper x, lower y, upper z. At x = 2.25 the lower neighbour weighs 0.75 and
			// the upper 0.25.
			const bool bx = corner & 1, by = corner & 2, bz = corner & 4;
			const double w = (bx ? f.x() : 1 - f.x()) * (by ? f.y() : 1 - f.y()) * (bz ? f.z() : 1 - f.z());
			// Besides saving a read, skipping keeps a NaN in a neighbour without weight from
			// spoiling the sum, since 0 · NaN is NaN.
			if (w == 0.0)
				continue;
			result += w * image->valueAt(image->index(bx ? hi.x() : lo.x(), by ? hi.y() : lo.y(),
													  bz ? hi.z() : lo.z(), channel));
		}
		return result;
	}
}
