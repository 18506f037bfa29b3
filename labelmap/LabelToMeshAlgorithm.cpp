#include "labelmap/LabelToMeshAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/image/StoredThreshold.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/MeshProcessing.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <omp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <set>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelToMeshCategory = "Seg.LabelToMeshAlgorithm";

		/// How many voxels of zeros around a region keep its surface off the grid's border: the
		/// smoothing box of 2s + 1 voxels carries the region's values s voxels out, and one voxel
		/// more stays 0. A region nearer to a face than this is closed by letting the image go on
		/// with zeros for as many voxels.
		int surfaceReach(int smoothing) { return std::max(0, smoothing) + 1; }

		/// A copy of `image` in the element type `type` with `margin` voxels of the stored value
		/// `value` around it on every axis.
		std::unique_ptr<MemImage> createPadded(const MemImage& image, int margin, double value, PixelType type)
		{
			ImageDescriptor d = image.descriptor();
			d.setDimensions(image.dimensions() + Eigen::Vector3i::Constant(2 * margin));
			d.pixelType = type;
			auto padded = value == 0.0 ? MemImage::zeros(d) : MemImage::create(d);
			if (!padded)
				return nullptr;
			if (value != 0.0)
				padded->fill(value);
			const size_t rowElements = size_t(image.width()) * size_t(image.channels());
			const auto* source = static_cast<const unsigned char*>(image.pointer());
			auto* target = static_cast<unsigned char*>(padded->pointer());
			for (int z = 0; z < image.slices(); ++z)
				for (int y = 0; y < image.height(); ++y)
				{
					const size_t from = image.index(0, y, z), to = padded->index(margin, y + margin, z + margin);
					if (type == image.type())
						std::memcpy(target + to * d.typeSize(), source + from * d.typeSize(), rowElements * d.typeSize());
					else
						for (size_t e = 0; e < rowElements; ++e)
							padded->setValueAt(to + e, image.valueAt(from + e));
				}
			return padded;
		}

		/// The stored value that float copies of `image` are taken relative to: for 32-bit
		/// integers and doubles the iso value as the element type holds it, 0 for the types whose
		/// every value a float holds. Stored values beyond 2^24 lie closer together than float's
		/// steps there; their differences from a nearby value do not, so the contrast round the
		/// surface survives the copy.
		double storedReference(const MemImage& image, double iso)
		{
			double reference = 0.0;
			Utils::typeSwitch(image.type(),
							  [&]<typename T>()
							  {
								  if (!std::isfinite(iso))
									  return;
								  if constexpr (std::is_integral_v<T> && sizeof(T) >= 4)
									  reference = std::clamp(std::round(iso), double(std::numeric_limits<T>::lowest()),
															 double(std::numeric_limits<T>::max()));
								  else if constexpr (std::is_same_v<T, double>)
									  reference = iso;
							  });
			return reference;
		}

		/// A float copy of the stored values of `image` less storedReference(image, iso),
		/// subtracted in double precision, and `iso` turned into the copy's stored value. Where the
		/// finite values lie farther than 2^100 from the reference, or all within 2^-100 of it
		/// (doubles stored under a scale such as 1e198), the differences are also brought near 1
		/// by a power of two, which the copy's scale carries, so that they neither overflow nor
		/// vanish in float and the box filter's sums stay finite.
		std::unique_ptr<TypedImage<float>> floatCopyAbout(const MemImage& image, double& iso)
		{
			const double reference = storedReference(image, iso);
			double unit = 1.0;
			if (image.type() == PixelType::Double)
			{
				const Eigen::Vector2d range = ImageProcessing::finiteValueRange(image);
				const double farthest = std::max(std::abs(range[0] - reference), std::abs(range[1] - reference));
				if (std::isfinite(farthest) && farthest > 0.0 && (farthest > 0x1p100 || farthest < 0x1p-100))
					unit = std::ldexp(1.0, -std::ilogb(farthest));
			}
			auto copy = ImageProcessing::createFloat(image, ImageProcessing::KeepStoredValues);
			if (!copy)
				return nullptr;
			iso = (iso - reference) * unit;
			if (reference == 0.0 && unit == 1.0)
				return copy;
			float* out = copy->pointer();
			const long long n = (long long)image.elementCount();
			Utils::typeSwitch(image.type(),
							  [&]<typename T>()
							  {
								  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (!omp_in_parallel() && n > 65536)
								  for (long long i = 0; i < n; ++i)
									  out[i] = float((double(in[i]) - reference) * unit);
							  });
			copy->setShift(image.shift() - reference / image.scale());
			copy->setScale(image.scale() * unit);
			return copy;
		}

		/// Whether the stored value `v` lies inside the surface at `iso`: strictly beyond it on
		/// the thresholded side, as marching cubes takes it (NaN never is).
		bool insideSurface(double v, double iso, bool above) { return above ? v > iso : v < iso; }

		/// The stored value that pads an iso-surface image: it must lie outside the surface, so
		/// that a region at the border is closed there as if the image went on with its own
		/// background. That is the image's lowest finite value of channel 0 (its highest when
		/// thresholding below) when it lies outside, else that value mirrored across the iso
		/// value. The padded image keeps the element type when the type holds such a value, and is
		/// of doubles otherwise.
		std::pair<double, PixelType> outsidePadding(const MemImage& image, double iso, bool above)
		{
			const Eigen::Vector2d range = ImageProcessing::finiteValueRange(image, 0);
			const double own = above ? range[0] : range[1];
			double value = insideSurface(own, iso, above) ? 2.0 * iso - own : own;
			PixelType type = image.type();
			Utils::typeSwitch(type,
							  [&]<typename T>()
							  {
								  if constexpr (std::is_integral_v<T>)
									  value = above ? std::floor(value) : std::ceil(value);
								  if (!(value >= double(std::numeric_limits<T>::lowest()) &&
										value <= double(std::numeric_limits<T>::max())))
									  type = PixelType::Double;
							  });
			return {value, type};
		}

		/// Channel 0 of the voxels of `box`, which may reach beyond the image, each passed through
		/// `value`; 0 outside the image. One channel, the image's spacing. Each slice of the crop
		/// counts as done on `share` (may be null) in voxels.
		template <typename F>
		std::unique_ptr<TypedImage<std::uint8_t>> cropOf(const TypedImage<std::uint8_t>& image, const Eigen::AlignedBox3i& box,
														 F&& value, WorkShare* share = nullptr)
		{
			ImageDescriptor d = image.descriptor();
			d.setDimensions(box.sizes() + Eigen::Vector3i::Ones(), 1);
			auto crop = TypedImage<std::uint8_t>::zeros(d);
			if (!crop)
				return nullptr;
			const Eigen::AlignedBox3i inside =
				box.intersection(Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), image.dimensions() - Eigen::Vector3i::Ones()));
			const size_t channels = size_t(image.channels());
			const int width = inside.max().x() - inside.min().x() + 1;
			const double slice = double(crop->width()) * double(crop->height());
#pragma omp parallel for schedule(static) if (!omp_in_parallel() && crop->elementCount() > 65536)
			for (int z = inside.min().z(); z <= inside.max().z(); ++z)
			{
				for (int y = inside.min().y(); y <= inside.max().y(); ++y)
				{
					const std::uint8_t* source = image.pointer() + image.index(inside.min().x(), y, z);
					std::uint8_t* target =
						crop->pointer() + crop->index(inside.min().x() - box.min().x(), y - box.min().y(), z - box.min().z());
					for (int x = 0; x < width; ++x)
						target[x] = value(source[size_t(x) * channels]);
				}
				if (share)
					share->add(slice);
			}
			// The slices beyond the image hold zeros from the start.
			if (share)
				share->add(slice * double(crop->slices() - (inside.isEmpty() ? 0 : inside.sizes().z() + 1)));
			return crop;
		}

		/// What one pass over channel 0 of a label map finds of every value: the box it occupies,
		/// the edges of the grid between a voxel of it and a neighbour of another value (where its
		/// surface crosses the grid: a vertex of marching cubes each), and its voxels' sides on the
		/// image's faces (where a surface closed beyond the faces crosses the grid).
		struct LabelSurvey
		{
			std::array<Eigen::AlignedBox3i, 256> boxes;
			std::array<std::uint64_t, 256> crossings{};
			std::array<std::uint64_t, 256> onFaces{};
		};

		/// The survey of `labels`; `task` gets a step per slice. Every count is a sum of integers
		/// and every box a union, the same whichever thread visits a slice.
		LabelSurvey surveyLabels(const TypedImage<std::uint8_t>& labels, Progress::Task& task)
		{
			const int w = labels.width(), h = labels.height(), d = labels.slices();
			const size_t channels = size_t(labels.channels());
			const int threads = omp_in_parallel() || (long long)labels.elementCount() < kParallelElements ? 1 : omp_get_max_threads();
			std::vector<LabelSurvey> perThread(static_cast<size_t>(threads));
#pragma omp parallel num_threads(threads)
			{
				LabelSurvey& s = perThread[size_t(omp_get_thread_num())];
				const auto across = [&s, w, channels](const std::uint8_t* a, const std::uint8_t* b)
				{
					for (int x = 0; x < w; ++x)
					{
						const std::uint8_t u = a[size_t(x) * channels], v = b[size_t(x) * channels];
						if (u != v)
						{
							++s.crossings[u];
							++s.crossings[v];
						}
					}
				};
#pragma omp for schedule(dynamic, 1)
				for (int z = 0; z < d; ++z)
				{
					for (int y = 0; y < h; ++y)
					{
						const std::uint8_t* row = labels.pointer() + labels.index(0, y, z);
						for (int x = 0; x < w;)
						{
							const std::uint8_t v = row[size_t(x) * channels];
							int end = x + 1;
							while (end < w && row[size_t(end) * channels] == v)
								++end;
							s.boxes[v].extend(Eigen::Vector3i(x, y, z));
							s.boxes[v].extend(Eigen::Vector3i(end - 1, y, z));
							if (end < w)
							{
								++s.crossings[v];
								++s.crossings[row[size_t(end) * channels]];
							}
							x = end;
						}
						++s.onFaces[row[0]];
						++s.onFaces[row[size_t(w - 1) * channels]];
						const int sides = int(y == 0) + int(y == h - 1) + int(z == 0) + int(z == d - 1);
						if (sides > 0)
							for (int x = 0; x < w; ++x)
								s.onFaces[row[size_t(x) * channels]] += std::uint64_t(sides);
						if (y + 1 < h)
							across(row, labels.pointer() + labels.index(0, y + 1, z));
						if (z + 1 < d)
							across(row, labels.pointer() + labels.index(0, y, z + 1));
					}
					task.incrementStep();
				}
			}
			LabelSurvey result = perThread[0];
			for (size_t t = 1; t < perThread.size(); ++t)
				for (size_t v = 0; v < 256; ++v)
				{
					result.boxes[v].extend(perThread[t].boxes[v]);
					result.crossings[v] += perThread[t].crossings[v];
					result.onFaces[v] += perThread[t].onFaces[v];
				}
			return result;
		}

		/// Whether channel 0 of any voxel less than `margin` voxels from a face of the image lies
		/// inside the surface at the stored value `iso`.
		bool insideNearBorder(const MemImage& image, int margin, double iso, bool above)
		{
			const int w = image.width(), h = image.height(), d = image.slices();
			auto insideIn = [&](int x0, int x1, int y, int z)
			{
				for (int x = x0; x < x1; ++x)
					if (insideSurface(image.valueAt(image.index(x, y, z)), iso, above))
						return true;
				return false;
			};
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
				{
					const bool wholeRow = z < margin || z >= d - margin || y < margin || y >= h - margin;
					if (wholeRow ? insideIn(0, w, y, z)
								 : insideIn(0, std::min(margin, w), y, z) || insideIn(std::max(margin, w - margin), w, y, z))
						return true;
				}
			return false;
		}
	}

	LabelToMeshAlgorithm::LabelToMeshAlgorithm(const SharedImageSet* image, const SharedImageSet* mask)
		: m_input(image)
		, m_mask(mask)
	{
		p_labelMapMode.setValue(isLabelMapInput());
		p_closeHoles.setLabel("Close Mesh Holes at Image Boundaries");
	}

	LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

	bool LabelToMeshAlgorithm::isLabelMapInput() const
	{
		if (!m_input || m_input->modality() != Data::LABEL)
			return false;
		const Image* focused = m_input->img(-1);
		return focused && focused->type() == PixelType::UByte;
	}

	bool LabelToMeshAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* image = data.getImage(Data::VOLUME, Data::NONE);
		if (!image)
			return false;
		if (algorithm)
			*algorithm = new LabelToMeshAlgorithm(image, nullptr);
		return true;
	}

	void LabelToMeshAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		Algorithm::configuration(properties);
		if (!isLabelMapInput())
			properties->removeParam(p_labelMapMode.name());
		if (p_labelMapMode.value)
		{
			properties->removeParam(p_isoValue.name());
			properties->removeParam(p_thresholdAbove.name());
		}
		else
			properties->removeParam(p_targetLabels.name());
	}

	void LabelToMeshAlgorithm::compute()
	{
		setStatus(IncompleteInput);
		if (!m_input || !m_input->get(-1) || (m_mask && !m_mask->get(-1)))
			return;
		setStatus(Error);
		m_meshes.clear();

		const MemImage* image = m_input->mem(-1);
		if (!image)
			return;
		const TypedImage<std::uint8_t>* mask = nullptr;
		std::unique_ptr<TypedImage<std::uint8_t>> frameMask;
		if (m_mask)
		{
			const MemImage* maskImage = m_mask->mem(-1);
			if (!maskImage || maskImage->type() != PixelType::UByte || maskImage->dimensions() != image->dimensions())
			{
				QV_LOG(Log::Error, labelToMeshCategory,
					   "Mask supplied is not unsigned char or its dimensions are different from the label map.");
				setStatus(InvalidInput);
				return;
			}
			mask = static_cast<const TypedImage<std::uint8_t>*>(maskImage);
		}
		else if (const std::shared_ptr<Mask>& own = m_input->get(-1)->mask())
		{
			// The input's own mask of its focused frame limits the surfaces alike.
			frameMask = own->createExplicitMask(*m_input->get(-1));
			if (!frameMask)
			{
				QV_LOG(Log::Error, labelToMeshCategory, "The mask of the input image cannot be used for it.");
				setStatus(InvalidInput);
				return;
			}
			mask = frameMask.get();
		}

		Progress::Task task(progress(), 100, "Computing...");
		if (!p_labelMapMode.value)
		{
			// The iso value is a true value; the inside lies on its side in true values, which
			// with a negative scale is the other side in stored values.
			const StoredThreshold iso = storedThreshold(image->descriptor(), p_isoValue.value, p_thresholdAbove.value);
			const double voxels = double(image->elementCount()) / double(image->channels());
			WorkShare share(task, meshWork(voxels, plannedSurfaceWork(voxels)));
			if (auto mesh = extractMesh(image, iso.value, iso.above, mask, &share))
			{
				mesh->setName(m_input->name() + " Mesh");
				m_meshes.push_back(std::move(mesh));
				task.setCurrentStep(task.steps());
				setStatus(Success);
			}
			else
				QV_LOG(Log::Error, labelToMeshCategory, "Could not extract mesh.");
			return;
		}
		if (!isLabelMapInput())
		{
			QV_LOG(Log::Error, labelToMeshCategory, "Label Map Mode is not available for this input");
			return;
		}
		if (image->scale() != 1.0 || image->shift() != 0.0)
			QV_LOG(Log::Warning, labelToMeshCategory,
				   "Algorithm works in label map mode but input image has non-identity shift/scale which will not be "
				   "considered.");
		computeLabelMeshes(*image, mask, task);
	}

	void LabelToMeshAlgorithm::computeLabelMeshes(const MemImage& image, const TypedImage<std::uint8_t>* mask,
												  Progress::Task& task)
	{
		const auto& labels = static_cast<const TypedImage<std::uint8_t>&>(image);
		// One pass finds every value present, its box and how large its surface is. It takes its
		// share of the bar as one pass beside the meshing of a grid of the image's size; the
		// meshing then takes the rest by the work it turns out to have.
		const double voxels = labels.dimensions().cast<double>().prod();
		const int surveyed = std::clamp(int(std::lround(task.steps() * voxels / (voxels + meshWork(voxels, plannedSurfaceWork(voxels))))),
										1, task.steps() - 1);
		LabelSurvey survey;
		{
			SubTaskProgress surveyPart(task, 0, surveyed);
			Progress::Task surveyTask(&surveyPart, labels.slices());
			survey = surveyLabels(labels, surveyTask);
		}
		const std::array<Eigen::AlignedBox3i, 256>& boxes = survey.boxes;
		std::vector<int> listed;
		for (int v = 1; v < 256; ++v)
			if (!boxes[size_t(v)].isEmpty())
				listed.push_back(v);
		m_meshes.resize(listed.size());
		const std::set<unsigned char> targets(p_targetLabels.value.begin(), p_targetLabels.value.end());
		std::vector<size_t> meshSlots;
		for (size_t i = 0; i < listed.size(); ++i)
			if (targets.empty() || targets.contains((unsigned char)listed[i]))
				meshSlots.push_back(i);
		const auto* config = m_input->components().get<LabelDataComponent>();
		// The bar moves by the voxels visited and the surface made, whichever label they belong
		// to: one large label among small ones takes its share.
		std::vector<double> surfaces(listed.size(), 0.0);
		double allWork = 0.0;
		for (const size_t i : meshSlots)
		{
			const int label = listed[i];
			bool closing = false;
			const Eigen::AlignedBox3i grid = labelGrid(labels.dimensions(), boxes[size_t(label)], closing);
			const double gridVoxels = (grid.sizes() + Eigen::Vector3i::Ones()).cast<double>().prod();
			surfaces[i] = p_thresholdAbove.value ? labelSurfaceWork(double(survey.crossings[size_t(label)]) +
																		 (closing ? double(survey.onFaces[size_t(label)]) : 0.0),
																	 boxes[size_t(label)])
												 : plannedSurfaceWork(gridVoxels);
			allWork += meshWork(gridVoxels, surfaces[i]);
		}
		SubTaskProgress meshingPart(task, surveyed, task.steps());
		Progress::Task meshingTask(&meshingPart, task.steps() - surveyed);
		WorkShare share(meshingTask, allWork);

		std::atomic<bool> success = true;
		// Labels in parallel; a single label is meshed in parallel slabs instead.
		ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic) if (meshSlots.size() > 1)
		for (long long k = 0; k < (long long)meshSlots.size(); ++k)
			exceptions.run([&] {
				const size_t i = meshSlots[size_t(k)];
				const int label = listed[i];
				std::unique_ptr<Mesh> mesh = extractLabelMesh(labels, label, boxes[size_t(label)], mask, share, surfaces[i]);
				if (mesh)
				{
					mesh->setName("Mesh " + std::to_string(label));
					if (config)
						if (auto labelConfig = config->labelConfig(label))
							mesh->setName(labelConfig->name);
					m_meshes[i] = std::move(mesh);
				}
				else
				{
					QV_LOG(Log::Error, labelToMeshCategory,
						   "Could not extract mesh for label " + std::to_string(label) + ".");
					success.store(false);
				}
			});
		exceptions.rethrow();
		if (success)
		{
			task.setCurrentStep(task.steps());
			setStatus(Success);
		}
	}

	double LabelToMeshAlgorithm::smoothingWork(double voxels) const
	{
		// The box filter passes over the voxels five times: the copy, each axis, the result.
		return p_smoothing.value >= 1 ? 5.0 * voxels : 0.0;
	}

	double LabelToMeshAlgorithm::meshWork(double voxels, double surface) const
	{
		return voxels + smoothingWork(voxels) + voxels + surface;
	}

	double LabelToMeshAlgorithm::plannedSurfaceWork(double voxels)
	{
		// Until the sweep has made it, the surface is planned as that of a ball filling the grid:
		// some four vertices per voxel of the grid's side squared.
		return surfaceWork(4.0 * std::pow(voxels, 2.0 / 3.0), 8.0 * std::pow(voxels, 2.0 / 3.0));
	}

	double LabelToMeshAlgorithm::labelSurfaceWork(double crossings, const Eigen::AlignedBox3i& box) const
	{
		// Marching cubes makes a vertex on every edge that the surface crosses, and a closed
		// surface has about twice as many triangles as vertices. Smoothing takes away what is
		// smaller than its box (a voxel's hole, a step of a staircase): the surface is then no
		// larger than a convex label's, whose crossings along each axis are at most twice the
		// box's side across it.
		double vertices = crossings;
		if (p_smoothing.value >= 1)
		{
			const Eigen::Vector3d sides = (box.sizes() + Eigen::Vector3i::Ones()).cast<double>();
			vertices = std::min(vertices, 2.0 * (sides.x() * sides.y() + sides.y() * sides.z() + sides.z() * sides.x()));
		}
		return surfaceWork(vertices, 2.0 * vertices);
	}

	double LabelToMeshAlgorithm::surfaceWork(double vertices, double faces)
	{
		// Merging looks each vertex up in a hash table, which costs about twenty voxels of a pass
		// over the grid; the normals visit the three corners of each face, about ten.
		return 20.0 * vertices + 10.0 * faces;
	}

	Eigen::AlignedBox3i LabelToMeshAlgorithm::labelGrid(const Eigen::Vector3i& dims, const Eigen::AlignedBox3i& box,
														bool& closing) const
	{
		Eigen::AlignedBox3i extent(Eigen::Vector3i::Zero(), dims - Eigen::Vector3i::Ones());
		closing = false;
		// The inside lies below the iso value: everything but the label, up to the image border,
		// where it is closed like any iso-surface.
		if (!p_thresholdAbove.value)
			return extent;
		const Eigen::Vector3i reach = Eigen::Vector3i::Constant(surfaceReach(p_smoothing.value));
		if (p_closeHoles.value && !extent.contains(Eigen::AlignedBox3i(box.min() - reach, box.max() + reach)))
		{
			closing = true;
			extent = Eigen::AlignedBox3i(extent.min() - reach, extent.max() + reach);
		}
		// Around the label every value is 0, and so is everything that the smoothing (a box of
		// 2s + 1) makes of it beyond s voxels. A margin of 2s + 1 voxels keeps every value inside
		// the crop as it is in the whole image, with a ring of zeros that closes the surface.
		const int margin = 2 * std::max(0, p_smoothing.value) + 1;
		return Eigen::AlignedBox3i(box.min() - Eigen::Vector3i::Constant(margin), box.max() + Eigen::Vector3i::Constant(margin))
			.intersection(extent);
	}

	std::unique_ptr<Mesh> LabelToMeshAlgorithm::extractLabelMesh(const TypedImage<std::uint8_t>& labels, int label,
																   const Eigen::AlignedBox3i& box,
																   const TypedImage<std::uint8_t>* mask, WorkShare& share,
																   double plannedSurface) const
	{
		const Eigen::Vector3i dims = labels.dimensions();
		bool closing = false;
		const Eigen::AlignedBox3i crop = labelGrid(dims, box, closing);
		const auto isLabel = [label](std::uint8_t v) { return std::uint8_t(v == label ? 1 : 0); };
		// With the inside below the iso value the surface is that of the whole image, with
		// padding outside it (1): the iso-surface's own pass over the image counts as the pass
		// that prepares it.
		if (!p_thresholdAbove.value)
		{
			auto binary = cropOf(labels, crop, isLabel);
			return binary ? extractMesh(binary.get(), 0.5f, false, mask, &share) : nullptr;
		}
		auto binary = cropOf(labels, crop, isLabel, &share);
		if (!binary)
			return nullptr;
		if (closing)
			QV_LOG(Log::Info, labelToMeshCategory, "Closing holes at image boundaries.");
		std::unique_ptr<TypedImage<std::uint8_t>> maskCrop;
		if (mask)
		{
			maskCrop = cropOf(*mask, crop, [](std::uint8_t v) { return v; });
			if (!maskCrop)
				return nullptr;
		}
		return finishMesh(*binary, 0.5f, true, maskCrop.get(), crop.min(), dims, &share, plannedSurface);
	}

	std::unique_ptr<Mesh> LabelToMeshAlgorithm::extractMesh(const MemImage* image, double isoValue,
															 const TypedImage<std::uint8_t>* mask) const
	{
		return extractMesh(image, isoValue, p_thresholdAbove.value, mask);
	}

	std::unique_ptr<Mesh> LabelToMeshAlgorithm::extractMesh(const MemImage* image, double isoValue, bool above,
															 const TypedImage<std::uint8_t>* mask, WorkShare* share) const
	{
		if (!image || !m_input)
			return nullptr;
		const MemImage* source = image;
		std::unique_ptr<TypedImage<float>> filled;
		// The box filter mixes every voxel into its neighbours: a NaN or infinite voxel takes the
		// mean of its finite neighbours first, as the segmentation's smoothing does. The smoothing
		// works on floats: other images are copied to float here, a float image only when it has
		// such a voxel.
		if (p_smoothing.value >= 1 && (image->type() != PixelType::Float || ImageProcessing::hasNonFinite(*image)))
		{
			filled = floatCopyAbout(*image, isoValue);
			if (!filled)
				return nullptr;
			const size_t broken = ImageProcessing::fillNonFinite(*filled).size();
			if (broken > 0)
				QV_LOG(Log::Warning, labelToMeshCategory,
					   std::to_string(broken) +
						   " voxel(s) of the image are NaN or infinite; each takes the mean of its finite neighbours before smoothing");
			source = filled.get();
		}
		const int margin = surfaceReach(p_smoothing.value);
		const bool closing = p_closeHoles.value && insideNearBorder(*source, margin, isoValue, above);
		const double voxels = double(image->elementCount()) / double(image->channels());
		if (share)
			share->add(voxels);
		if (!closing)
			return finishMesh(*source, isoValue, above, mask, Eigen::Vector3i::Zero(), image->dimensions(), share,
							  plannedSurfaceWork(voxels));
		QV_LOG(Log::Info, labelToMeshCategory, "Closing holes at image boundaries.");
		const auto [padding, paddedType] = outsidePadding(*source, isoValue, above);
		auto padded = createPadded(*source, margin, padding, paddedType);
		if (!padded)
			return nullptr;
		// The mask is padded with zeros so that it keeps covering the image's grid.
		std::unique_ptr<MemImage> paddedMask;
		if (mask)
		{
			paddedMask = createPadded(*mask, margin, 0.0, PixelType::UByte);
			if (!paddedMask)
				return nullptr;
			mask = static_cast<const TypedImage<std::uint8_t>*>(paddedMask.get());
		}
		return finishMesh(*padded, isoValue, above, mask, -Eigen::Vector3i::Constant(margin), image->dimensions(), share,
						  plannedSurfaceWork(voxels));
	}

	std::unique_ptr<Mesh> LabelToMeshAlgorithm::finishMesh(const MemImage& grid, double isoValue, bool above,
															const TypedImage<std::uint8_t>* mask, const Eigen::Vector3i& origin,
															const Eigen::Vector3i& imageDimensions, WorkShare* share,
															double plannedSurface) const
	{
		const MemImage* current = &grid;
		const double voxels = grid.dimensions().cast<double>().prod();
		// The smoothing's and the sweep's progress count on the share by the voxels they visit.
		std::optional<WorkShareProgress> smoothingProgress, sweepProgress;
		if (share)
		{
			smoothingProgress.emplace(*share, smoothingWork(voxels));
			sweepProgress.emplace(*share, voxels);
		}
		std::unique_ptr<MemImage> smoothed;
		if (p_smoothing.value >= 1)
		{
			const int k = 2 * p_smoothing.value + 1;
			QV_LOG(Log::Info, labelToMeshCategory, "Smoothing with a kernel size of " + std::to_string(k));
			std::unique_ptr<TypedImage<float>> floatCopy;
			if (current->type() != PixelType::Float)
			{
				floatCopy = floatCopyAbout(*current, isoValue);
				if (!floatCopy)
					return nullptr;
				current = floatCopy.get();
			}
			smoothed = Filters::boxFilter3d(*current, k, k, k, smoothingProgress ? &*smoothingProgress : nullptr);
			if (!smoothed)
				return nullptr;
			current = smoothed.get();
		}

		std::unique_ptr<Mesh> mesh;
		const bool known = Utils::typeSwitch(current->type(), [&]<typename T>() {
			mesh = MarchingCubes::computeIsosurface<T>(static_cast<const TypedImage<T>*>(current), nullptr, isoValue,
														above, mask, sweepProgress ? &*sweepProgress : nullptr);
		});
		if (!known)
		{
			QV_LOG(Log::Error, labelToMeshCategory, "Impossible to create mesh from such an image");
			return nullptr;
		}
		// A surface without triangles (a single slice without hole closing, nothing crossing the
		// iso value) is no result.
		if (!mesh || mesh->empty())
			return nullptr;

		// Marching cubes gives the grid scaled by the spacing; move it by the grid's origin in the
		// image to the image centre, then into the world through the inverse of the set's matrix.
		const Eigen::Matrix4d toWorld = m_input->matrix().inverse();
		const Eigen::Vector3d shift = current->spacing().cwiseProduct(
			(imageDimensions.cast<double>() - Eigen::Vector3d::Ones()) * 0.5 - origin.cast<double>());
#pragma omp parallel for schedule(static) if (!omp_in_parallel() && mesh->numberOfVertices() > 65536)
		for (int i = 0; i < mesh->numberOfVertices(); ++i)
		{
			const Eigen::Vector3d c = mesh->vertex(i).cast<double>() - shift;
			mesh->setVertex(i, (toWorld * c.homogeneous()).head<3>().cast<float>());
		}
		if (toWorld.topLeftCorner<3, 3>().determinant() < 0.0)
		{
			// A mirroring matrix turns the triangles over; wind them back to keep outward normals.
			std::vector<Eigen::Vector3i> faces = mesh->faces();
			for (Eigen::Vector3i& f : faces)
				std::swap(f[1], f[2]);
			std::vector<Eigen::Vector3f> vertices = mesh->vertices();
			mesh->setGeometry(std::move(vertices), std::move(faces));
		}
		// The surface is known now: its vertices and faces replace the plan of its work, and the
		// clean-up counts it as it goes.
		const double vertices = double(mesh->numberOfVertices()), faces = double(mesh->numberOfFaces());
		std::optional<WorkShareProgress> mergeProgress, normalsProgress;
		if (share)
		{
			share->replan(plannedSurface, surfaceWork(vertices, faces));
			mergeProgress.emplace(*share, surfaceWork(vertices, 0.0));
			normalsProgress.emplace(*share, surfaceWork(0.0, faces));
		}
		MeshProcessing::Cleaning::mergeCloseVertices(*mesh, 0.0, false, mergeProgress ? &*mergeProgress : nullptr);
		mesh->computeVertexNormals(Mesh::SineOverEdgeLengths, normalsProgress ? &*normalsProgress : nullptr);
		return mesh;
	}

	OwningDataList LabelToMeshAlgorithm::takeOutput()
	{
		OwningDataList list(std::move(m_meshes));
		m_meshes.clear();
		return list;
	}
}
