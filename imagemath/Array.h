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
//
// Assigning an expression to a leaf evaluates it into the leaf's image(s); the assignments are
// declared here and defined in "imagemath/Evaluation.h" (included by "imagemath/ImageMath.h").
// `assign(expression, written)` is the same evaluation that also counts, slice by slice, the
// voxels it writes into a caller's share of the work (a frame taken by the GPU counts at once),
// so that a long evaluation moves its caller's progress bar.

#include "imagemath/ArrayGl.h"
#include "imagemath/EvalSupport.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprSupport.h"

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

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
		/// Whether the node's values need the element's position besides its linear index.
		static constexpr bool readsPosition = false;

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

		/// Evaluates `expression` into the frame: on the GPU when the platform takes it, else on
		/// the CPU in the element type of the frame's CPU image.
		template <typename E> Array& operator=(const ExprBaseTpl<E>& expression) { return assign(expression, nullptr); }
		/// The evaluation above, counting the voxels written into `written` when it is given.
		template <typename E> Array& assign(const ExprBaseTpl<E>& expression, WorkShare* written);
		/// Copies the values of another leaf's frame into this one (an evaluation, not a rebind).
		Array& operator=(const Array& other) { return *this = static_cast<const ExprBaseTpl<Array>&>(other); }

		SharedImage* image() const { return m_image; }
		SharedImage* gpuImage() const override { return m_image; }
		bool hasRunTimeType() const override { return std::is_void_v<T>; }
		bool holdsDeclaredType() const override
		{
			if constexpr (std::is_void_v<T>)
				return true;
			else
				return m_image && m_image->descriptor().pixelType == Utils::pixelTypeId<T>();
		}
		/// The frame's grid; channels 0 (nothing fits) without a frame.
		internal::EvalLayout leafLayout() const
		{
			if (!m_image)
				return {};
			const ImageDescriptor d = m_image->descriptor();
			return {d.width, d.height, d.slices, d.channels};
		}
		/// Whether the leaf can be read by the linear index of a grid of that layout.
		bool fitsLayout(const internal::EvalLayout& layout) const
		{
			return m_image && leafLayout() == layout;
		}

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
		static constexpr bool readsPosition = false;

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

		/// Evaluates `expression` into every selected frame of the set, frame i from the
		/// expression over frame i of every image set in it (frame 0 of one-frame sets).
		template <typename E> Array& operator=(const ExprBaseTpl<E>& expression) { return assign(expression, nullptr); }
		/// The evaluation above, counting the voxels written into `written` when it is given.
		template <typename E> Array& assign(const ExprBaseTpl<E>& expression, WorkShare* written);
		Array& operator=(const Array& other) { return *this = static_cast<const ExprBaseTpl<Array>&>(other); }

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
		static constexpr bool readsPosition = false;

		/// Leaf over `image`, which may be null (a leaf without image).
		explicit Array(TypedImage<T>* image, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		               Wrap wrap = Wrap::ClampToEdge, const Eigen::Vector4f& borderColor = Eigen::Vector4f::Zero())
		    : Array(image, LeafSettings{rawValues, magFilter, wrap, borderColor})
		{
		}
		/// Takes the image's grid and value mapping as they are now; the evaluation rebuilds its
		/// leaves right before it reads them.
		Array(TypedImage<T>* image, const LeafSettings& settings) : ArrayGl(settings), m_image(image)
		{
			if (!image)
				return;
			const ImageDescriptor& d = image->descriptor();
			m_data = image->pointer();
			m_layout = {d.width, d.height, d.slices, d.channels};
			m_shift = d.shift;
			m_scale = d.scale;
			m_mapped = !settings.rawValues && (d.shift != 0.0 || d.scale != 1.0);
		}
		Array(const Array&) = default;

		/// Evaluates a typed expression into every element of the image, on the calling thread
		/// below 9 slices, else in an OpenMP loop over the slices. Nothing is marked changed.
		template <typename E> Array& operator=(const ExprBaseTpl<E>& expression) { return assign(expression, nullptr); }
		/// The evaluation above, counting the voxels written into `written` when it is given.
		template <typename E> Array& assign(const ExprBaseTpl<E>& expression, WorkShare* written);
		Array& operator=(const Array& other) { return *this = static_cast<const ExprBaseTpl<Array>&>(other); }

		TypedImage<T>* image() const { return m_image; }

		ImageDescriptor imgDesc() const override { return m_image ? m_image->descriptor() : ImageDescriptor(); }
		int numImgs() const override { return 1; }
		/// Memory images are evaluated on the CPU only.
		int deviceStrategy() const override { return CpuOnly; }
		bool hasAllImages() const { return m_image != nullptr; }

		internal::EvalLayout leafLayout() const { return m_layout; }
		/// Whether the leaf can be read by the linear index of a grid of that layout.
		bool fitsLayout(const internal::EvalLayout& layout) const { return m_image && m_layout == layout; }

		/// Element `index` as double, as stored or through the value mapping. The leaf must hold an
		/// image (hasAllImages) and the index must lie inside it.
		double eval(size_t index, const Eigen::Vector4i&) const { return value(m_data[index]); }
		/// Channel c of voxel (x, y, z), addressed in this image's own grid.
		double eval(int x, int y, int z, int c) const
		{
			const size_t voxel = (size_t(z) * size_t(m_layout.height) + size_t(y)) * size_t(m_layout.width) + size_t(x);
			return value(m_data[voxel * size_t(m_layout.channels) + size_t(c)]);
		}
		/// Stores the result `r` into element `index` by the store rule: the value mapping unless
		/// raw, then rounding and wrapping or saturating into T.
		void store(size_t index, double r) const
		{
			m_data[index] = internal::storedElement<T>(m_mapped ? (r + m_shift) * m_scale : r);
		}

		const ExprInterface& exprInterface() const override { return *this; }

		/// A typed leaf keeps its own element type whatever U is; it is rebuilt over its image.
		template <typename U> Array convertToMemImgExpr() const noexcept { return Array(m_image, settings()); }
		Array convertToSharedImgExpr(size_t) const { return *this; }

	private:
		double value(T stored) const
		{
			const double v = double(stored);
			return m_mapped ? v / m_scale - m_shift : v;
		}

		TypedImage<T>* m_image;
		T* m_data = nullptr;
		internal::EvalLayout m_layout;
		double m_shift = 0.0;
		double m_scale = 1.0;
		/// Whether values go through the mapping (not raw, and the mapping is not the identity).
		bool m_mapped = false;
	};

	namespace internal
	{
		/// Whether X is a leaf over one image (run-time typed, declared type or typed memory).
		template <typename X> inline constexpr bool isImageLeaf = false;
		template <typename T> inline constexpr bool isImageLeaf<Array<SharedImage, T>> = true;
		template <typename T> inline constexpr bool isImageLeaf<Array<TypedImage<T>, T>> = true;
	} // namespace internal
} // namespace Quorvane::ImageMath
