// Seed layouts of the interactive segmentation: from a model prediction, a surface mesh, a
// closed 2D contour and a diameter across an object in 3D. A layout replaces the seeds of the
// current object (L and L + 1) and the tentative result; objects accepted before keep their
// labels. Each layout first decides on the focused frame as it stands (seedsAllowed).

#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "graph/MessageText.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/geometry/MeshToLabelMap.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace InteractiveSegmentationSeeds
	{
		using Bytes = TypedImage<uint8_t>;

		// The voxels a seed layout of object label L rewrites: unlabelled ones, the object's own
		// seeds (L and L + 1) and the tentative result (255). Any other label belongs to an object
		// accepted before and stays.
		bool isSeedVoxel(uint8_t value, uint8_t L)
		{
			return value == 0 || value == L || value == uint8_t(L + 1) || value == 255;
		}

		// Unlabels the seed voxels of L, before a new layout is written.
		void clearSeeds(TypedImage<uint8_t>& labels, uint8_t L)
		{
			uint8_t* f = labels.pointer();
			const long long n = (long long)labels.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long k = 0; k < n; ++k)
				if (isSeedVoxel(f[k], L))
					f[k] = 0;
		}

		// Writes a seed of the layout unless the voxel holds another object's label.
		void writeSeed(uint8_t& voxel, uint8_t value, uint8_t L)
		{
			if (isSeedVoxel(voxel, L))
				voxel = value;
		}

		bool isTwoDimensional(const SharedImage& frame)
		{
			const ImageDescriptor d = frame.descriptor();
			return d.slices <= 1 && d.height >= 2;
		}

		// `map` sampled at the nearest voxel onto the grid of `target` (0 where the grid leaves
		// the map); null when the memory cannot be had. A target voxel centre halfway between map
		// voxels (every other one, when the map's spacing is twice the target's on aligned grids)
		// takes the largest of the equally near values: rounding such ties one way would shift
		// the whole layout by half a target voxel.
		std::unique_ptr<Bytes> sampleOnto(const SharedImage& map, const SharedImage& target)
		{
			const auto* source = dynamic_cast<const Bytes*>(map.mem());
			if (!source)
				return nullptr;
			ImageDescriptor descriptor = target.descriptor();
			descriptor.pixelType = PixelType::UByte;
			descriptor.channels = 1;
			descriptor.shift = 0.0;
			descriptor.scale = 1.0;
			std::unique_ptr<Bytes> out = Bytes::create(descriptor);
			if (!out)
				return nullptr;
			const Eigen::Matrix4d toSource = map.worldToPixelMatrix() * target.pixelToWorldMatrix();
			const Eigen::Vector3i n = source->dimensions();
			const int w = descriptor.width, h = descriptor.height, d = descriptor.slices;
			uint8_t* o = out->pointer();
			constexpr double tie = 1e-6;
#pragma omp parallel for schedule(static) if ((long long)descriptor.elementCount() >= kParallelElements)
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						const Eigen::Vector4d q = toSource * Eigen::Vector4d(x, y, z, 1.0);
						Eigen::Vector3i lo, hi;
						for (int a = 0; a < 3; ++a)
						{
							lo[a] = int(std::floor(q[a] + 0.5 - tie));
							hi[a] = int(std::floor(q[a] + 0.5 + tie));
						}
						uint8_t value = 0;
						for (int sz = lo.z(); sz <= hi.z(); ++sz)
							for (int sy = lo.y(); sy <= hi.y(); ++sy)
								for (int sx = lo.x(); sx <= hi.x(); ++sx)
									if (sx >= 0 && sy >= 0 && sz >= 0 && sx < n.x() && sy < n.y() && sz < n.z())
										value = std::max(value, source->at(sx, sy, sz));
						o[size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z))] = value;
					}
			return out;
		}
	}

	bool InteractiveSegmentationAlgorithm::initFromPrediction(const std::string& configPath, int inMargin,
															  int outMargin, float threshold)
	{
		if (!labelSet || !imageSet || !imageSet->get(-1) || !seedsAllowed())
			return false;
		SharedImageSet input(imageSet->getShared(-1));
		DataList inputs;
		inputs.add(&input);
		std::unique_ptr<Algorithm> model = FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel", inputs);
		if (!model)
			return false;
		model->setProgress(progress());
		Properties settings;
		settings.setParam("configPath", configPath);
		model->configure(&settings);
		model->compute();
		std::unique_ptr<SharedImageSet> prediction = model->takeOutput().extractFirstImage(Data::UNKNOWN, Data::NONE);
		model.reset();
		if (!prediction || !prediction->get(-1) || !prediction->mem(-1))
			return false;

		const SharedImage& image = *imageSet->get(-1);
		const Eigen::Vector3d ps = prediction->get(-1)->spacing(), is = image.spacing();
		Eigen::Vector3d target;
		if (InteractiveSegmentationSeeds::isTwoDimensional(image))
		{
			const double t = (ps.x() + ps.y() + is.x() + is.y()) * 0.25;
			// A 2D frame keeps its single slice.
			target = Eigen::Vector3d(t, t, ps.z());
		}
		else
			target = Eigen::Vector3d::Constant((ps.sum() + is.sum()) / 6.0);
		std::unique_ptr<SharedImage> resampled = BasicImageProcessing::resample(*prediction->get(-1), target);
		prediction.reset();
		if (!resampled)
			return false;

		Progress::Task task(progress(), 100, "Initializing the seeds...");
		// Channel 0 is the object probability.
		std::unique_ptr<TypedImage<float>> values = ImageProcessing::createFloat(*resampled->mem(), ImageProcessing::TrueValues);
		if (!values)
			return false;
		ImageDescriptor single = values->descriptor();
		single.channels = 1;
		std::unique_ptr<TypedImage<float>> probability = TypedImage<float>::create(single);
		if (!probability)
			return false;
		const int channels = values->channels();
		const size_t voxels = probability->elementCount();
		for (size_t k = 0; k < voxels; ++k)
			probability->pointer()[k] = values->pointer()[k * size_t(channels)];
		values.reset();
		std::unique_ptr<TypedImage<uint8_t>> binary = ImageProcessing::createThresholded(*probability, threshold);
		task.setCurrentStep(10);
		if (!binary)
			return false;
		auto map = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(binary)));
		map->setMatrix(0, resampled->matrix());

		const double r = labelSet->get(-1)->spacing().sum() / map->get(0)->spacing().sum();
		const int in = int(std::trunc(r * inMargin + 0.5));
		const int out = int(std::trunc(r * outMargin + 0.5));
		if (!convertBinaryMapToNarrowBandLabels(map.get(), in, out))
			return false;
		labelSet->get(-1)->setDirtyMem();
		QV_LOG(Log::Results, "", "Initialized seeds from prediction");
		return true;
	}

	bool InteractiveSegmentationAlgorithm::convertBinaryMapToNarrowBandLabels(const SharedImageSet* map, int inMargin,
																			  int outMargin, Progress::Task* task)
	{
		if (!map || !labelSet || !map->get(-1) || !map->mem(-1) || !seedsAllowed())
			return false;
		SharedImage* labelFrame = labelSet->get(-1);
		auto* labels = labelFrame ? dynamic_cast<TypedImage<uint8_t>*>(labelFrame->mem()) : nullptr;
		if (!labels)
			return false;
		const MemImage& source = *map->mem(-1);
		std::unique_ptr<TypedImage<uint8_t>> objectMap = ImageProcessing::createThresholded(source, 0.5);
		if (!objectMap)
			return false;
		const uint8_t* o = objectMap->pointer();
		// An empty object map would erase every seed and leave nothing to segment.
		if (std::none_of(o, o + objectMap->elementCount(), [](uint8_t v) { return v != 0; }))
		{
			QV_LOG(Log::Warning, "", "The object map is empty: the seeds are left as they are");
			return false;
		}
		// Ball-shaped structuring elements keep the unlabelled band equally wide in every direction.
		std::unique_ptr<MemImage> shrunk = MorphologicalOperationsAlgorithm::apply(
			*objectMap, MorphologicalOperationsAlgorithm::Erosion, std::max(0, inMargin), MorphologicalOperationsAlgorithm::Euclidean);
		if (task)
			task->setCurrentStep(60);
		std::unique_ptr<MemImage> grown = MorphologicalOperationsAlgorithm::apply(
			*objectMap, MorphologicalOperationsAlgorithm::Dilation, std::max(0, outMargin), MorphologicalOperationsAlgorithm::Euclidean);
		if (task)
			task->setCurrentStep(90);
		if (!shrunk || !grown)
			return false;

		const Eigen::Matrix4d mapMatrix = map->get(-1)->matrix();
		SharedImage shrunkFrame(std::shared_ptr<MemImage>(std::move(shrunk)));
		shrunkFrame.setMatrix(mapMatrix);
		SharedImage grownFrame(std::shared_ptr<MemImage>(std::move(grown)));
		grownFrame.setMatrix(mapMatrix);
		std::unique_ptr<TypedImage<uint8_t>> A = InteractiveSegmentationSeeds::sampleOnto(shrunkFrame, *labelFrame);
		std::unique_ptr<TypedImage<uint8_t>> B = InteractiveSegmentationSeeds::sampleOnto(grownFrame, *labelFrame);
		if (!A || !B)
			return false;

		// Only the box of the grown map (plus one voxel on each side) is visited.
		const int W = labels->width(), H = labels->height(), D = labels->slices();
		Eigen::Vector3i lo(W - 1, H - 1, D - 1), hi(0, 0, 0);
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
				for (int x = 0; x < W; ++x)
					if (B->at(x, y, z) != 0)
					{
						lo = lo.cwiseMin(Eigen::Vector3i(x, y, z));
						hi = hi.cwiseMax(Eigen::Vector3i(x, y, z));
					}
		const Eigen::Vector3i n(W, H, D);
		Eigen::Vector3i begin, end;
		for (int a = 0; a < 3; ++a)
		{
			begin[a] = std::max(lo[a] - 1, 0);
			// Inclusive of the last row, column and slice of the frame.
			end[a] = std::min(hi[a] + 1, n[a] - 1) + 1;
		}

		const int f = imageSet->focusedIndex();
		return gate().write(
			f,
			[&]
			{
				const uint8_t L = uint8_t(focusedObjectLabel());
				gate().restoreObjectsUnderSeeds(f);
				InteractiveSegmentationSeeds::clearSeeds(*labels, L);
				labels->setShift(0.0);
				labels->setScale(1.0);
#pragma omp parallel for schedule(static) if ((long long)(end - begin).cwiseMax(0).prod() >= kParallelElements)
				for (int z = begin.z(); z < end.z(); ++z)
					for (int y = begin.y(); y < end.y(); ++y)
						for (int x = begin.x(); x < end.x(); ++x)
						{
							if (B->at(x, y, z) == 0)
								InteractiveSegmentationSeeds::writeSeed(labels->at(x, y, z), uint8_t(L + 1), L);
							else if (A->at(x, y, z) != 0)
								InteractiveSegmentationSeeds::writeSeed(labels->at(x, y, z), L, L);
						}
				labelFrame->setDirtyMem();
			});
	}

	bool InteractiveSegmentationAlgorithm::initFromSegmentation(const Mesh* mesh, double width)
	{
		if (!mesh || !labelSet || !imageSet || !imageSet->get(-1) || mesh->empty() || !seedsAllowed())
			return false;
		Progress::Task task(progress(), 100, "Converting segmentation to seeds...");
		if (!mesh->isClosed())
			QV_LOG(Log::Warning, "", "The surface is not closed: its inside is taken by the even-odd rule");
		task.setCurrentStep(10);
		const double c = std::max(width / 4.0, imageSet->get(-1)->spacing().maxCoeff());
		if (!(c > 0.0) || !std::isfinite(c))
			return false;
		const int e = int(std::trunc(width * 0.5 / c + 0.5));
		// The seeds keep e raster voxels from the surface. The raster marks the voxels whose
		// centre is inside, so its inside ends up to a voxel before the surface, and the label
		// voxels take the whole cell of their nearest raster voxel, half a voxel more: the
		// erosion and dilation go one voxel further than e to make up for both.
		const int margin = e + 1;
		std::unique_ptr<SharedImage> raster = MeshToLabelMap::rasterize(*mesh, c, 2 * margin, 1, 0);
		if (!raster)
			return false;
		SharedImageSet map(std::shared_ptr<SharedImage>(std::move(raster)));
		return convertBinaryMapToNarrowBandLabels(&map, margin, margin);
	}

	void InteractiveSegmentationAlgorithm::convertContourToLabels2D(const std::vector<Eigen::Vector3d>& points,
																	SharedImage* labelFrame, double width)
	{
		if (!labelFrame || !imageSet || !imageSet->get(-1) || points.size() < 2 || !seedsAllowed())
			return;
		auto* labels = dynamic_cast<TypedImage<uint8_t>*>(labelFrame->mem());
		if (!labels || labels->dimension() != 2)
			return;
		const SharedImage& image = *imageSet->get(-1);
		const ImageDescriptor id = image.descriptor();
		if (labels->width() != id.width || labels->height() != id.height || labels->slices() != 1)
		{
			QV_LOG(Log::Error, "", "The label frame does not have the size of the image frame: the contour is not converted");
			return;
		}
		const int W = id.width, H = id.height;
		const Eigen::Vector3d s = id.spacing;
		// The rasteriser takes frame-local millimetres: the frame's centre is the origin.
		std::vector<Eigen::Vector3d> local;
		local.reserve(points.size() + 1);
		for (const Eigen::Vector3d& p : points)
		{
			const Eigen::Vector3d q = image.worldToPixel(p);
			local.emplace_back((q.x() - (W - 1) / 2.0) * s.x(), (q.y() - (H - 1) / 2.0) * s.y(), 0.0);
		}
		local.push_back(local.front());
		const Spline spline(local);
		std::unique_ptr<TypedImage<uint8_t>> raster = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(W, H, 1)));
		if (!raster)
			return;
		spline.convertToLabelMap(raster->pointer(), W, H, s, 1, 0, false);

		const int e = std::max(0, int(std::trunc(width * 0.5 / (0.5 * s.x() + 0.5 * s.y()) + 0.5)));
		// City-block erosion and dilation: the diamond of radius e, neighbours outside ignored.
		std::unique_ptr<MemImage> eroded = MorphologicalOperationsAlgorithm::apply(
			*raster, MorphologicalOperationsAlgorithm::Erosion, e, MorphologicalOperationsAlgorithm::Manhattan);
		std::unique_ptr<MemImage> dilated = MorphologicalOperationsAlgorithm::apply(
			*raster, MorphologicalOperationsAlgorithm::Dilation, e, MorphologicalOperationsAlgorithm::Manhattan);
		const auto* in = dynamic_cast<const TypedImage<uint8_t>*>(eroded.get());
		const auto* out = dynamic_cast<const TypedImage<uint8_t>*>(dilated.get());
		if (!in || !out)
			return;
		const int focused = imageSet->focusedIndex();
		gate().write(focused,
						[&]
						{
							const uint8_t L = uint8_t(focusedObjectLabel());
							gate().restoreObjectsUnderSeeds(focused);
							uint8_t* f = labels->pointer();
							const long long n = (long long)W * H;
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
							for (long long k = 0; k < n; ++k)
								if (InteractiveSegmentationSeeds::isSeedVoxel(f[k], L))
									f[k] = in->pointer()[k] != 0 ? L : out->pointer()[k] == 0 ? uint8_t(L + 1) : uint8_t(0);
							labelFrame->setDirtyMem();
						});
	}

	void InteractiveSegmentationAlgorithm::convertDiameterToLabels3D(const std::vector<Eigen::Vector3d>& points,
																	 SharedImage* labelFrame)
	{
		if (!labelFrame || !imageSet || !imageSet->get(-1) || points.size() != 2 || !seedsAllowed())
			return;
		auto* labels = dynamic_cast<TypedImage<uint8_t>*>(labelFrame->mem());
		if (!labels || labels->dimension() != 3)
			return;
		const SharedImage& image = *imageSet->get(-1);
		const uint8_t L = uint8_t(focusedObjectLabel());
		const Eigen::Matrix4d map = labelFrame->matrixToWorld() * image.matrixToWorld().inverse();
		const Eigen::Vector3d a = (map * points[0].homogeneous()).hnormalized();
		const Eigen::Vector3d b = (map * points[1].homogeneous()).hnormalized();
		const Eigen::Vector3d c = (a + b) / 2.0;
		const double r = (a - b).norm() / 2.0;
		const Eigen::Vector3d u = r > 0.0 ? Eigen::Vector3d((a - c) / r) : Eigen::Vector3d(a - c);
		const Eigen::Vector3d centre = image.worldToPixel(c);
		const Eigen::Vector3i cv(int(std::trunc(centre.x())), int(std::trunc(centre.y())), int(std::trunc(centre.z())));

		const int focused = imageSet->focusedIndex();
		gate().write(focused,
						[&]
						{
							gate().restoreObjectsUnderSeeds(focused);
							InteractiveSegmentationSeeds::clearSeeds(*labels, L);
							const Eigen::Vector3d s = image.spacing();
							Eigen::Vector3i k;
							for (int axis = 0; axis < 3; ++axis)
								k[axis] = int(std::trunc(std::trunc(r / s[axis]) * 1.4 + 0.5));
							const Eigen::Vector3i n = labels->dimensions();
							for (int dz = -k.z(); dz <= k.z(); ++dz)
								for (int dy = -k.y(); dy <= k.y(); ++dy)
									for (int dx = -k.x(); dx <= k.x(); ++dx)
									{
										const Eigen::Vector3i v = cv + Eigen::Vector3i(dx, dy, dz);
										// Offsets beyond the frame are dropped, not folded onto its border.
										if ((v.array() < 0).any() || (v.array() >= n.array()).any())
											continue;
										const Eigen::Vector3d d(s.x() * dx, s.y() * dy, s.z() * dz);
										const Eigen::Vector3d p = d.dot(u) * u;
										const Eigen::Vector3d q = d - p;
										uint8_t& value = labels->at(v.x(), v.y(), v.z());
										if (d.squaredNorm() >= 1.4 * r * r)
											InteractiveSegmentationSeeds::writeSeed(value, uint8_t(L + 1), L);
										if (20.0 * q.squaredNorm() + p.squaredNorm() <= 0.8 * r * r)
											InteractiveSegmentationSeeds::writeSeed(value, L, L);
									}
							labelFrame->setDirtyMem();
						});
	}
}
