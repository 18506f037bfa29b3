#include "labelmap/MorphologicalInterpolationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ConnectivityAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr const char* morphologicalInterpolationAlgorithmCategory = "Seg.MorphologicalInterpolationAlgorithm";
		using Binary = TypedImage<std::uint8_t>;

		Binary& maskOf(const SharedImage& image) { return *static_cast<Binary*>(image.mem()); }

		std::shared_ptr<SharedImage> share(std::unique_ptr<MemImage> image, const SharedImage& geometry)
		{
			auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
			shared->setMatrix(geometry.matrix());
			return shared;
		}

		/// A new image of `a`'s geometry: 1 where both are non-zero; the count of such pixels.
		std::pair<std::unique_ptr<SharedImage>, std::uint64_t> computeIntersection(const SharedImage* a, const SharedImage* b)
		{
			const Binary& ma = maskOf(*a);
			const Binary& mb = maskOf(*b);
			auto result = Binary::zeros(ma.descriptor());
			std::uint64_t count = 0;
			for (size_t i = 0, n = ma.elementCount(); i < n; ++i)
				if (ma.pointer()[i] && mb.pointer()[i])
				{
					result->pointer()[i] = 1;
					++count;
				}
			QV_LOG(Log::Info, "SegmentationInterpolationAlgorithm",
				   "computeIntersection: " + std::to_string(count) + " pixels");
			auto shared = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(result)));
			shared->setMatrix(a->matrix());
			return {std::move(shared), count};
		}

		/// Mean column and row of the pixels equal to 1, each rounded half up; nothing when there is none.
		std::optional<Eigen::Vector2i> roundedCentroid(const Binary& mask, std::uint32_t value, const std::uint32_t* labels)
		{
			double sx = 0.0, sy = 0.0;
			std::uint64_t n = 0;
			for (int y = 0; y < mask.height(); ++y)
				for (int x = 0; x < mask.width(); ++x)
				{
					const size_t i = mask.index(x, y);
					if ((labels ? labels[i] : mask.pointer()[i]) == value)
					{
						sx += x;
						sy += y;
						++n;
					}
				}
			if (n == 0)
				return std::nullopt;
			return Eigen::Vector2i(int(std::trunc(sx / double(n) + 0.5)), int(std::trunc(sy / double(n) + 0.5)));
		}

		/// Gives every component of one mask that touches no component of the other a seed pixel
		/// at its centroid, in the other mask and in the intersection, so that the morph lets it
		/// shrink to (or grow from) a point.
		void seedUnpartneredComponents(Binary& first, Binary& second, Binary& intersection)
		{
			ConnectivityAnalysis a, b;
			if (!a.compute(first, ConnectivityAnalysis::Corners) || !b.compute(second, ConnectivityAnalysis::Corners))
				return;
			const std::uint32_t* la = a.componentMap()->pointer();
			const std::uint32_t* lb = b.componentMap()->pointer();
			std::vector<bool> firstTouches(a.components().size() + 1, false);
			std::vector<bool> secondTouches(b.components().size() + 1, false);
			for (size_t i = 0, n = first.elementCount(); i < n; ++i)
				if (la[i] && lb[i])
				{
					firstTouches[la[i]] = true;
					secondTouches[lb[i]] = true;
				}
			for (std::uint32_t k = 1; k < firstTouches.size(); ++k)
				if (!firstTouches[k])
					if (auto c = roundedCentroid(first, k, la))
					{
						second.at(c->x(), c->y()) = 1;
						intersection.at(c->x(), c->y()) = 1;
					}
			for (std::uint32_t k = 1; k < secondTouches.size(); ++k)
				if (!secondTouches[k])
					if (auto c = roundedCentroid(second, k, lb))
					{
						first.at(c->x(), c->y()) = 1;
						intersection.at(c->x(), c->y()) = 1;
					}
		}

		/// The intersection grown step by step into `target` (each step a dilation by a diamond of
		/// the kernel's radius, kept within the target) until it covers the target, or until a step
		/// adds nothing (a part of the target that the growth cannot reach). Held as the step at
		/// which each pixel joins, found by one breadth-first pass: step k of the growth is every
		/// pixel whose level is at most k.
		struct Growth
		{
			static constexpr int unreached = std::numeric_limits<int>::max();
			std::vector<int> level;
			/// Number of masks in the sequence (at least 2: the intersection and one step).
			int steps = 0;
			/// Whether part of the target was never reached.
			bool stopped = false;

			bool holds(size_t i, int step) const { return level[i] <= step; }
			std::unique_ptr<Binary> mask(const Binary& geometry, int step) const
			{
				auto result = Binary::zeros(geometry.descriptor());
				std::uint8_t* p = result->pointer();
				for (size_t i = 0; i < level.size(); ++i)
					p[i] = level[i] <= step ? 1 : 0;
				return result;
			}
		};

		/// `intersection` lies within `target`.
		Growth grow(const Binary& intersection, const Binary& target, int kernelSize)
		{
			const int radius = std::max(1, kernelSize / 2);
			const int w = target.width();
			const int h = target.height();
			std::vector<Eigen::Vector2i> offsets;
			for (int dy = -radius; dy <= radius; ++dy)
				for (int dx = -radius; dx <= radius; ++dx)
					if ((dx || dy) && std::abs(dx) + std::abs(dy) <= radius)
						offsets.emplace_back(dx, dy);

			Growth growth;
			const size_t n = target.elementCount();
			growth.level.assign(n, Growth::unreached);
			const std::uint8_t* t = target.pointer();
			const std::uint8_t* seed = intersection.pointer();
			std::vector<int> queue;
			queue.reserve(n);
			for (size_t i = 0; i < n; ++i)
				if (seed[i])
				{
					growth.level[i] = 0;
					queue.push_back(int(i));
				}
			for (size_t head = 0; head < queue.size(); ++head)
			{
				const int p = queue[head];
				const int x = p % w, y = p / w;
				const int next = growth.level[size_t(p)] + 1;
				for (const Eigen::Vector2i& o : offsets)
				{
					const int qx = x + o.x(), qy = y + o.y();
					if (qx < 0 || qy < 0 || qx >= w || qy >= h)
						continue;
					const size_t q = size_t(qy) * size_t(w) + size_t(qx);
					if (t[q] && growth.level[q] == Growth::unreached)
					{
						growth.level[q] = next;
						queue.push_back(int(q));
					}
				}
			}
			const int deepest = queue.empty() ? 0 : growth.level[size_t(queue.back())];
			growth.steps = std::max(2, deepest + 1);
			for (size_t i = 0; i < n && !growth.stopped; ++i)
				growth.stopped = t[i] && growth.level[i] == Growth::unreached;
			return growth;
		}

		std::unique_ptr<SharedImageSet> toSet(const Growth& growth, const Binary& geometryMask, const SharedImage& geometry)
		{
			auto set = std::make_unique<SharedImageSet>();
			for (int k = 0; k < growth.steps; ++k)
				set->add(share(growth.mask(geometryMask, k), geometry));
			set->setModality(Data::LABEL);
			return set;
		}

		/// Whether every value is 0 or 1 and at least one is 1.
		bool isBinaryAndNotEmpty(const MemImage* image)
		{
			if (!image || image->type() != PixelType::UByte)
				return false;
			const auto* p = static_cast<const std::uint8_t*>(image->pointer());
			bool any = false;
			for (size_t i = 0, n = image->elementCount(); i < n; ++i)
			{
				if (p[i] > 1)
					return false;
				any = any || p[i] == 1;
			}
			return any;
		}
	}

	MorphologicalInterpolationAlgorithm::MorphologicalInterpolationAlgorithm(SharedImageSet* first, SharedImageSet* second)
		: m_first(first)
		, m_second(second)
	{
		p_numInterpolations.setLabel("Number of Interpolations");
		p_morphoKernelSize.setLabel("Kernel Size");
		p_outputDebug.setLabel("Output Debug");
	}

	MorphologicalInterpolationAlgorithm::~MorphologicalInterpolationAlgorithm() = default;

	bool MorphologicalInterpolationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		const auto sets = data.getImages(Data::UNKNOWN, Data::LABEL);
		if (sets.size() != 2 || sets[0]->size() != 1 || sets[1]->size() != 1)
			return false;
		const Image* a = sets[0]->img(-1);
		const Image* b = sets[1]->img(-1);
		if (!a || !b || a->type() != PixelType::UByte || a->slices() != 1 || a->channels() > 1 ||
			b->descriptor().dimensions() != a->descriptor().dimensions() || b->type() != a->type() ||
			b->channels() != a->channels())
			return false;
		if (algorithm)
			*algorithm = new MorphologicalInterpolationAlgorithm(sets[0], sets[1]);
		return true;
	}

	void MorphologicalInterpolationAlgorithm::compute()
	{
		setStatus(Error);
		if (!m_first || !m_second || m_first->size() != 1 || m_second->size() != 1 || p_numInterpolations.value < 1 ||
			p_morphoKernelSize.value < 1)
			return;
		const MemImage* a = m_first->mem(-1);
		const MemImage* b = m_second->mem(-1);
		if (!isBinaryAndNotEmpty(a) || !isBinaryAndNotEmpty(b))
		{
			QV_LOG(Log::Error, morphologicalInterpolationAlgorithmCategory, "The input label maps must be binary and not empty");
			return;
		}
		if (a->descriptor().dimensions() != b->descriptor().dimensions() || a->channels() != 1 || b->channels() != 1 ||
			a->slices() != 1)
		{
			QV_LOG(Log::Error, morphologicalInterpolationAlgorithmCategory, "The input label maps must be single-channel 2D masks of one size");
			return;
		}
		m_interpolated = interpolate(*m_first->get(-1), *m_second->get(-1));
		if (m_growthStopped && m_warnsOfStoppedGrowth)
			QV_LOG(Log::Warning, morphologicalInterpolationAlgorithmCategory, stoppedGrowthWarning);
		setStatus(m_interpolated ? Success : Error);
	}

	std::unique_ptr<MorphologicalInterpolationAlgorithm::LabelMapAlignmentResult>
	MorphologicalInterpolationAlgorithm::computeInitialIntersection(const SharedImage& first, const SharedImage& second) const
	{
		auto result = std::make_unique<LabelMapAlignmentResult>();
		result->alignedFirst = share(first.mem()->clone(), first);
		result->alignedSecond = share(second.mem()->clone(), first);
		std::tie(result->intersection, result->intersectionSize) =
			computeIntersection(result->alignedFirst.get(), result->alignedSecond.get());

		const auto c1 = roundedCentroid(maskOf(first), 1, nullptr);
		const auto c2 = roundedCentroid(maskOf(second), 1, nullptr);
		if (c1 && c2)
		{
			const Eigen::Vector3d spacing = first.spacing();
			const Eigen::Vector3d d((c2->x() - c1->x()) * spacing.x(), (c2->y() - c1->y()) * spacing.y(), 0.0);
			QV_LOG(Log::Info, morphologicalInterpolationAlgorithmCategory,
				   "Initial displacement: " + String::general(d.x(), 6) + " " + String::general(d.y(), 6) + " " +
					   String::general(d.z(), 6));
			const SharedImageSet reference(share(first.mem()->clone(), first));
			auto shiftedFirst = applyDisplacement(result->alignedFirst, -0.5 * d, &reference);
			auto shiftedSecond = applyDisplacement(result->alignedSecond, 0.5 * d, &reference);
			if (shiftedFirst && shiftedSecond)
			{
				auto [intersection, size] = computeIntersection(shiftedFirst.get(), shiftedSecond.get());
				if (result->intersectionSize < size)
				{
					result->alignedFirst = shiftedFirst;
					result->alignedSecond = shiftedSecond;
					result->intersection = std::move(intersection);
					result->intersectionSize = size;
					result->displacement = d;
				}
			}
		}
		return result;
	}

	std::shared_ptr<SharedImage> MorphologicalInterpolationAlgorithm::applyDisplacement(const std::shared_ptr<SharedImage>& image,
																						const Eigen::Vector3d& v,
																						const SharedImageSet* reference) const
	{
		const SharedImage* grid = reference ? reference->get(-1) : nullptr;
		if (!image || !image->mem() || !grid || !grid->mem())
			return nullptr;
		const MemImage& source = *image->mem();
		const Eigen::Vector3d spacing = source.descriptor().spacing;
		// Output pixel p reads source pixel p + v / spacing, to the nearest pixel (halves upward).
		const int dx = int(std::floor(v.x() / spacing.x() + 0.5));
		const int dy = int(std::floor(v.y() / spacing.y() + 0.5));
		ImageDescriptor desc = grid->mem()->descriptor();
		desc.pixelType = PixelType::UByte;
		desc.channels = 1;
		auto result = Binary::zeros(desc);
		if (!result)
			return nullptr;
		const auto& mask = static_cast<const Binary&>(source);
		for (int y = 0; y < desc.height; ++y)
			for (int x = 0; x < desc.width; ++x)
			{
				const int sx = x + dx, sy = y + dy;
				if (sx >= 0 && sy >= 0 && sx < mask.width() && sy < mask.height())
					result->at(x, y) = mask.at(sx, sy);
			}
		return share(std::move(result), *grid);
	}

	std::unique_ptr<SharedImageSet> MorphologicalInterpolationAlgorithm::interpolate(const SharedImage& first,
																					 const SharedImage& second)
	{
		auto alignment = computeInitialIntersection(first, second);
		Binary& alignedFirst = maskOf(*alignment->alignedFirst);
		Binary& alignedSecond = maskOf(*alignment->alignedSecond);
		Binary& intersection = maskOf(*alignment->intersection);
		seedUnpartneredComponents(alignedFirst, alignedSecond, intersection);
		const SharedImage& geometry = *alignment->intersection;

		const Growth toFirst = grow(intersection, alignedFirst, p_morphoKernelSize.value);
		const Growth toSecond = grow(intersection, alignedSecond, p_morphoKernelSize.value);
		m_growthStopped = toFirst.stopped || toSecond.stopped;
		const int n1 = toFirst.steps;
		const int n2 = toSecond.steps;
		const int count = std::max(n1, n2);

		// Blend k is step n1 − 1 − k of the growth into the first mask joined with step k of the
		// growth into the second; both lie within the two masks, so only their pixels are visited.
		std::vector<size_t> support;
		for (size_t i = 0, n = alignedFirst.elementCount(); i < n; ++i)
			if (alignedFirst.pointer()[i] || alignedSecond.pointer()[i])
				support.push_back(i);
		auto blendStepsOf = [&](int k) { return std::pair(std::max(n1 - 1 - k, 0), std::min(n2 - 1, k)); };
		// A pixel is outside blend k exactly for k strictly between two bounds: it stays in the
		// shrinking first growth up to blend n1 − 1 − (its level there) (always at level 0) and is
		// in the second growth from blend (its level there) on. So the mismatches of every blend
		// with each mask come from difference arrays over the blends, in one pass over the pixels.
		std::vector<long long> outsideFirst(size_t(count) + 1, 0), outsideSecond(size_t(count) + 1, 0);
		long long notFirst = 0, notSecond = 0;
		for (const size_t i : support)
		{
			const int lf = toFirst.level[i], ls = toSecond.level[i];
			const long long inFirstUntil = lf == Growth::unreached ? -1 : lf == 0 ? count : n1 - 1 - lf;
			const long long inSecondFrom = ls == Growth::unreached ? count : ls;
			const bool f = alignedFirst.pointer()[i] != 0, g = alignedSecond.pointer()[i] != 0;
			notFirst += !f;
			notSecond += !g;
			const long long begin = std::max<long long>(inFirstUntil + 1, 0), end = std::min<long long>(inSecondFrom, count);
			if (begin >= end)
				continue;
			// Outside blend k for begin ≤ k < end: a mismatch with a mask that holds the pixel,
			// one mismatch fewer with a mask that does not.
			const int signFirst = f ? 1 : -1, signSecond = g ? 1 : -1;
			outsideFirst[size_t(begin)] += signFirst;
			outsideFirst[size_t(end)] -= signFirst;
			outsideSecond[size_t(begin)] += signSecond;
			outsideSecond[size_t(end)] -= signSecond;
		}
		int middle = 0;
		long long smallest = std::numeric_limits<long long>::max();
		long long d1 = notFirst, d2 = notSecond;
		for (int k = 0; k < count; ++k)
		{
			d1 += outsideFirst[size_t(k)];
			d2 += outsideSecond[size_t(k)];
			const long long diff = std::llabs(d1 - d2);
			QV_LOG(Log::Info, morphologicalInterpolationAlgorithmCategory, "n = " + std::to_string(k) + " / diff = " + std::to_string(diff));
			if (diff < smallest)
			{
				smallest = diff;
				middle = k;
			}
		}
		auto blendMask = [&](int k)
		{
			const auto [stepFirst, stepSecond] = blendStepsOf(k);
			auto u = Binary::zeros(intersection.descriptor());
			for (const size_t i : support)
				u->pointer()[i] = toFirst.holds(i, stepFirst) || toSecond.holds(i, stepSecond) ? 1 : 0;
			return u;
		};

		const int n = p_numInterpolations.value;
		const int c = n / 2;
		const Eigen::Vector3d d = alignment->displacement;
		const SharedImageSet reference(std::shared_ptr<SharedImage>(alignment->intersection->clone()));
		auto result = std::make_unique<SharedImageSet>();
		auto frameAt = [&](int index) { return share(blendMask(std::clamp(index, 0, count - 1)), geometry); };
		for (int i = 1; n >= 2 && i <= c; ++i)
		{
			const double t = double(i) / (c + 1);
			result->add(applyDisplacement(frameAt(int(std::trunc(t * middle + 0.5))), (1.0 - t) * 0.5 * d, &reference));
		}
		if (n % 2 == 1)
			result->add(frameAt(middle));
		for (int i = 1; n >= 2 && i <= c; ++i)
		{
			const double t = double(i) / (c + 1);
			// The index stays within the blend sequence (it can name one past its end).
			const int index = middle + int(std::trunc(t * (count - middle) + 0.5));
			result->add(applyDisplacement(frameAt(index), -t * 0.5 * d, &reference));
		}
		result->setModality(Data::LABEL);

		m_intersection = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(alignment->intersection->clone()));
		m_intersection->setModality(Data::LABEL);
		m_sequenceToFirst.reset();
		m_sequenceToSecond.reset();
		m_blendSequence.reset();
		if (p_outputDebug.value)
		{
			// The sequences are made as masks only for the debug output.
			m_sequenceToFirst = toSet(toFirst, intersection, geometry);
			m_sequenceToSecond = toSet(toSecond, intersection, geometry);
			m_blendSequence = std::make_unique<SharedImageSet>();
			for (int k = 0; k < count; ++k)
				m_blendSequence->add(share(blendMask(k), geometry));
			m_blendSequence->setModality(Data::LABEL);
		}
		return result;
	}

	OwningDataList MorphologicalInterpolationAlgorithm::takeOutput()
	{
		OwningDataList list;
		auto hand = [&list](std::unique_ptr<SharedImageSet>& set, const char* name)
		{
			if (!set)
				return;
			set->setName(name);
			list.add(std::move(set));
		};
		if (p_outputDebug.value)
		{
			hand(m_intersection, "Intersection");
			hand(m_sequenceToFirst, "Sequence Inter->1");
			hand(m_sequenceToSecond, "Sequence Inter->2");
			hand(m_blendSequence, "Sequence 1->2");
		}
		hand(m_interpolated, "Interpolated");
		return list;
	}
}
