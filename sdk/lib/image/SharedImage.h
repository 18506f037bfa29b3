#pragma once
// One image frame, shared between its users by reference-counted handles, held in CPU memory, as
// a GPU texture, or both. Each side is brought up to date from the other on demand.
//
// Coordinates (the one convention of the whole code base):
// - Pixel coordinates are continuous, with voxel centres at whole numbers: voxel (0, 0, 0) spans
//   [−0.5, 0.5]³ and a frame of size d covers [−0.5, d − 0.5] per axis.
// - Image coordinates are millimetres centred on the frame:
//       image = (pixel − (d − 1) / 2) ⊙ spacing
// - The frame's matrix() M maps world coordinates into image coordinates:
//       image = M · world          world = M⁻¹ · image
//   hence pixelToWorld(p) = M⁻¹ · ((p − (d − 1)/2) ⊙ s) and worldToPixel(w) = (M · w) ⊘ s + (d − 1)/2.
// - Texture coordinates are normalised, texel centres at (p + 0.5) / d.
// Values: stored = (true + shift) × scale, true = stored / scale − shift (ImageDescriptor).
//
// GPU seam: the GL layer attaches a GpuSide (setGpuSide) and defines gl() in libQuorvaneGL.
// Dirty flags say which side holds the current pixels: setDirtyMem() after writing the CPU
// image makes the GPU side stale; setDirtyGl() after drawing into the texture makes the CPU side
// stale, and the next mem()/sharedMem() downloads it through GpuSide::download. mem() and
// sharedMem() may be called from worker threads: side changes happen under the frame's lock,
// which the GL layer also takes (lock()) while it uploads. Geometry (spacing, matrix, mask) is
// set on the owning thread.

#include "sdk/core/Signal.h"
#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/MemImage.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Quorvane
{
	class GlImage;

	class SharedImage
	{
	public:
		/// The GPU representation of a frame, provided by the GL layer.
		class GpuSide
		{
		public:
			virtual ~GpuSide() = default;
			/// The texture as an image (descriptor, spacing).
			virtual Image& image() = 0;
			/// Copies the texture's pixels into `target`, which has the texture's descriptor.
			virtual bool download(MemImage& target) = 0;
		};

		enum CloneOptions : int
		{
			FullCopy = 0,
			/// Same descriptor and geometry, pixels zero.
			GeometryOnly = 1
		};

		/// A frame on a CPU image (a std::unique_ptr converts).
		explicit SharedImage(std::shared_ptr<MemImage> mem);
		/// A frame of zeros with this descriptor (none when the descriptor is invalid).
		explicit SharedImage(const ImageDescriptor& descriptor);
		/// A frame that lives on the GPU only until its CPU image is asked for.
		explicit SharedImage(std::unique_ptr<GpuSide> gpu);
		~SharedImage();
		SharedImage(const SharedImage&) = delete;
		SharedImage& operator=(const SharedImage&) = delete;

		/// The CPU image, downloaded first when the GPU side is newer; null when there is none.
		MemImage* mem() const;
		/// As mem(), as a handle that keeps the image alive.
		std::shared_ptr<MemImage> sharedMem() const;
		/// Whether the CPU image is present and current.
		bool hasMem() const;
		/// The current representation: the CPU image when current, else the GPU one.
		Image* img() const;
		ImageDescriptor descriptor() const;
		/// Declares the CPU image changed: the GPU side is stale; emits contentChanged.
		void setDirtyMem();
		/// A number renewed at every declared change of the pixels (setDirtyMem, setDirtyGl,
		/// update) and drawn from one counter for all frames: equal revisions mean the same frame
		/// with the same pixels, so a copy can be checked against its source without comparing them.
		uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }

		/// Copies the pixels of `source` (same dimensions and channels; converted when the element
		/// type differs) into the CPU image, then setDirtyMem(). False when the grid differs.
		bool update(const MemImage& source);

		std::unique_ptr<SharedImage> clone(int options = FullCopy) const;

		void setSpacing(const Eigen::Vector3d& spacing, bool metric);
		Eigen::Vector3d spacing() const { return descriptor().spacing; }
		/// World-to-image matrix (see the header comment).
		const Eigen::Matrix4d& matrix() const { return m_matrix; }
		void setMatrix(const Eigen::Matrix4d& matrix);
		Eigen::Matrix4d matrixToWorld() const { return m_matrixInverse; }

		Eigen::Vector3d pixelToWorld(const Eigen::Vector3d& pixel) const;
		Eigen::Vector3d worldToPixel(const Eigen::Vector3d& world) const;
		Eigen::Matrix4d pixelToImageMatrix() const;
		Eigen::Matrix4d pixelToWorldMatrix() const;
		Eigen::Matrix4d worldToPixelMatrix() const;
		Eigen::Matrix4d imageToTextureMatrix() const;
		Eigen::Matrix4d worldToTextureMatrix() const;
		Eigen::Matrix4d textureToWorldMatrix() const;

		/// Stored value of `channel` at a continuous pixel position, linearly interpolated (or the
		/// nearest voxel); positions outside take the nearest border voxel. 0 without a CPU image.
		double sample(const Eigen::Vector3d& pixel, int channel = 0, bool interpolate = true) const;

		const std::shared_ptr<Mask>& mask() const { return m_mask; }
		/// Sets the frame's own mask; an empty pointer removes it.
		void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }

		/// GPU texture, uploaded when stale; defined by the GL layer (libQuorvaneGL).
		GlImage* gl() const;
		/// Whether a GPU side is present and current.
		bool hasGl() const;
		/// Declares the GPU side changed: the CPU image is stale; emits contentChanged.
		void setDirtyGl();
		GpuSide* gpuSide() const { return m_gpu.get(); }
		/// Attaches (or with null removes) the GPU side; `current` tells whether it holds the
		/// frame's current pixels.
		void setGpuSide(std::unique_ptr<GpuSide> gpu, bool current);
		/// For the GL layer after an upload: the GPU side is current again.
		void setGpuCurrent();
		std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

		/// Emitted after the pixels changed (setDirtyMem, setDirtyGl, update).
		Signal<const SharedImage*> contentChanged;

	private:
		bool ensureMemLocked() const;
		void renewRevision();

		mutable std::recursive_mutex m_mutex;
		mutable std::shared_ptr<MemImage> m_mem;
		mutable bool m_memCurrent = false;
		std::unique_ptr<GpuSide> m_gpu;
		bool m_gpuCurrent = false;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		Eigen::Matrix4d m_matrixInverse = Eigen::Matrix4d::Identity();
		std::shared_ptr<Mask> m_mask;
		std::atomic<uint64_t> m_revision;
	};
}
