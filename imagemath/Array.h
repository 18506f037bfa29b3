#pragma once
// Image leaves: the nodes through which an expression reads an image, and the targets that the
// evaluation assigns to. One template covers three kinds:
// - Array<SharedImage, T>: one frame (T void when its element type is known only at run time);
// - Array<SharedImageSet, T>: a whole image set, evaluated frame by frame after the per-image
//   conversion;
// - Array<TypedImage<T>, T>: a CPU image of element type T, the leaf of the CPU evaluation.
// A leaf refers to its image without owning it: the caller keeps the image alive while any tree
// refers to it. A leaf may hold no image (a typed conversion over memory of another element type,
// a frame index beyond its set): such a leaf answers its queries without reading anything, and
// `hasAllImages()` tells the evaluation to refuse the tree.

#include "imagemath/ArrayGl.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprSupport.h"

#include "sdk/lib/SharedImage.h"
#include "sdk/lib/SharedImageSet.h"
#include "sdk/lib/TypedImage.h"

#include <cstddef>
#include <memory>
#include <type_traits>

namespace Quorvane::ImageMath
{
	template <typename Img, typename T = void> class Array;

	template <typename T>
	class Array<SharedImage, T>
	    : public ExprBaseTpl<Array<SharedImage, T>>, public internal::ArrayBase, public internal::ArrayGl
	{
		static_assert(std::is_void_v<T> || internal::isElementType<T>, "unsupported element type");

	public:
		/// Values are read as double; void when the element type is the image's, known at run time.
		using Value = std::conditional_t<std::is_void_v<T>, void, double>;

		explicit Array(SharedImage& image, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		               Wrap wrap = Wrap::ClampToEdge, const Eigen::Vector4f& borderColor = Eigen::Vector4f::Zero())
		    : Array(&image, LeafSettings{rawValues, magFilter, wrap, borderColor})
		{
		}
		/// Leaf over `image`, which may be null (a leaf without image).
		Array(SharedImage* image, const LeafSettings& settings)
		    : ArrayGl(settings), m_image(image),
		      m_strategy(image ? internal::leafDeviceStrategy(image->descriptor()) : CpuOnly)
		{
		}
		/// Rebuilt from the source's image and settings: unnamed, strategy derived again.
		Array(const Array& other) : Array(other.m_image, other.settings()) {}

		SharedImage* image() const { return m_image; }

		ImageDescriptor imgDesc() const override { return m_image ? m_image->descriptor() : ImageDescriptor(); }
		int numImgs() const override { return 1; }
		int deviceStrategy() const override { return m_strategy; }
		bool hasAllImages() const { return m_image != nullptr; }

		const ExprInterface& exprInterface() const override { return *this; }

		/// Typed leaf over the frame's CPU image, of the declared element type or else of U. The
		/// typed leaf holds no image when the frame has no CPU image or one of another type.
		template <typename U> auto convertToMemImgExpr() const noexcept
		{
			static_assert(internal::isElementType<U>, "unsupported dispatch element type");
			using E = std::conditional_t<std::is_void_v<T>, U, T>;
			TypedImage<E>* typed = nullptr;
			if (m_image)
			{
				// The frame keeps its CPU image alive; the leaf keeps a plain pointer.
				const std::shared_ptr<MemImage> mem = m_image->sharedMem();
				typed = dynamic_cast<TypedImage<E>*>(mem.get());
			}
			return Array<TypedImage<E>, E>(typed, settings());
		}

		Array convertToSharedImgExpr(size_t) const { return *this; }

	private:
		SharedImage* m_image;
		int m_strategy;
	};

	template <typename T>
	class Array<SharedImageSet, T>
	    : public ExprBaseTpl<Array<SharedImageSet, T>>, public internal::ArrayBase, public internal::ArrayGl
	{
		static_assert(internal::isElementType<T>, "unsupported element type");

	public:
		using Value = double;

		/// The device strategy follows the set's focused frame at construction.
		explicit Array(SharedImageSet& set, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		               Wrap wrap = Wrap::ClampToEdge, const Eigen::Vector4f& borderColor = Eigen::Vector4f::Zero())
		    : Array(&set, LeafSettings{rawValues, magFilter, wrap, borderColor})
		{
		}
		Array(SharedImageSet* set, const LeafSettings& settings)
		    : ArrayGl(settings), m_set(set), m_strategy(strategyOf(set))
		{
		}
		Array(const Array& other) : Array(other.m_set, other.settings()) {}

		SharedImageSet* imageSet() const { return m_set; }

		/// Descriptor of the set's focused frame; an empty descriptor for an empty set.
		ImageDescriptor imgDesc() const override
		{
			const std::shared_ptr<SharedImage> focused = m_set ? m_set->getShared(-1) : nullptr;
			return focused ? focused->descriptor() : ImageDescriptor();
		}
		/// The set's current size.
		int numImgs() const override { return m_set ? m_set->size() : 0; }
		int deviceStrategy() const override { return m_strategy; }
		bool hasAllImages() const { return m_set && m_set->size() > 0; }

		/// The frame that stands for `index`: frame 0 of a one-frame set for every index, else frame
		/// `index`; null when the set has no such frame.
		SharedImage* imageFor(size_t index) const
		{
			const size_t count = m_set ? size_t(m_set->size()) : 0;
			if (count == 1)
				return m_set->get(0);
			return index < count ? m_set->get(int(index)) : nullptr;
		}

		const ExprInterface& exprInterface() const override { return *this; }

		/// Leaf over the frame for `index` (see imageFor), with this leaf's settings.
		Array<SharedImage, T> convertToSharedImgExpr(size_t index) const
		{
			return Array<SharedImage, T>(imageFor(index), settings());
		}

	private:
		static int strategyOf(const SharedImageSet* set)
		{
			const std::shared_ptr<SharedImage> focused = set ? set->getShared(-1) : nullptr;
			return focused ? internal::leafDeviceStrategy(focused->descriptor()) : CpuOnly;
		}

		SharedImageSet* m_set;
		int m_strategy;
	};

	template <typename T>
	class Array<TypedImage<T>, T>
	    : public ExprBaseTpl<Array<TypedImage<T>, T>>, public internal::ArrayBase, public internal::ArrayGl
	{
		static_assert(internal::isElementType<T>, "unsupported element type");

	public:
		using Value = double;

		/// Leaf over `image`, which may be null (a leaf without image).
		explicit Array(TypedImage<T>* image, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		               Wrap wrap = Wrap::ClampToEdge, const Eigen::Vector4f& borderColor = Eigen::Vector4f::Zero())
		    : Array(image, LeafSettings{rawValues, magFilter, wrap, borderColor})
		{
		}
		Array(TypedImage<T>* image, const LeafSettings& settings) : ArrayGl(settings), m_image(image) {}
		Array(const Array&) = default;

		TypedImage<T>* image() const { return m_image; }

		ImageDescriptor imgDesc() const override { return m_image ? m_image->descriptor() : ImageDescriptor(); }
		int numImgs() const override { return 1; }
		/// Memory images are evaluated on the CPU only.
		int deviceStrategy() const override { return CpuOnly; }
		bool hasAllImages() const { return m_image != nullptr; }

		/// Channel c of voxel (x, y, z) as double, as stored or through the value mapping. The leaf
		/// must hold an image (hasAllImages) and the position must lie inside it.
		double eval(int x, int y, int z, int c) const
		{
			const double stored = double(m_image->at(x, y, z, c));
			return rawValues() ? stored : m_image->descriptor().storageToOriginal(stored);
		}

		const ExprInterface& exprInterface() const override { return *this; }

		/// A typed leaf keeps its own element type whatever U is.
		template <typename U> Array convertToMemImgExpr() const noexcept { return *this; }
		Array convertToSharedImgExpr(size_t) const { return *this; }

	private:
		TypedImage<T>* m_image;
	};
} // namespace Quorvane::ImageMath
