#include "graph/GraphBasedSegmentation.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/MessageText.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/StoredThreshold.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		constexpr uint8_t tentativeMark = 255;

		TypedImage<uint8_t>* bytes(MemImage* image) { return dynamic_cast<TypedImage<uint8_t>*>(image); }

		// Rewrites a label frame stored with a value scale as plain label values (scale 1). Values
		// beyond the byte range saturate rather than wrap onto unrelated labels.
		void normaliseLabelFrame(SharedImage& frame)
		{
			TypedImage<uint8_t>* labels = bytes(frame.mem());
			if (!labels || labels->scale() == 1.0)
				return;
			const double scale = labels->scale();
			uint8_t* data = labels->pointer();
			const size_t n = labels->elementCount();
			for (size_t k = 0; k < n; ++k)
			{
				const double v = std::trunc(double(data[k]) / scale + 0.5);
				data[k] = std::isnan(v) ? 0 : uint8_t(std::clamp(v, 0.0, 255.0));
			}
			labels->setScale(1.0);
			frame.setDirtyMem();
		}

		// A bound of the window as an element value: saturated to T's range, integers truncated.
		template <typename T>
		T boundAs(double value)
		{
			if constexpr (std::is_integral_v<T>)
			{
				if (!(value > double(std::numeric_limits<T>::lowest())))
					return std::numeric_limits<T>::lowest();
				if (value >= double(std::numeric_limits<T>::max()))
					return std::numeric_limits<T>::max();
				return T(std::trunc(value));
			}
			else if constexpr (std::is_same_v<T, float>)
				return float(std::clamp(value, double(std::numeric_limits<float>::lowest()),
										double(std::numeric_limits<float>::max())));
			else
				return value;
		}

		// Limits every element to the stored values of the true values level ∓ window / 2.
		template <typename T>
		void clampToWindowLevel(TypedImage<T>& image, double window, double level)
		{
			const auto [low, high] = storedRange(image.descriptor(), level - window / 2.0, level + window / 2.0);
			const T lo = boundAs<T>(low);
			const T hi = boundAs<T>(high);
			T* data = image.pointer();
			const long long n = (long long)image.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long k = 0; k < n; ++k)
				data[k] = std::max(lo, std::min(data[k], hi));
		}

		void clampToWindowLevel(MemImage& image, double window, double level)
		{
			Utils::typeSwitch(image.type(), [&]<typename T>()
							  { clampToWindowLevel(static_cast<TypedImage<T>&>(image), window, level); });
		}

		// Object label and background label of a frame as bytes; false (with an error) when the
		// pair collides with the tentative mark or leaves the byte range.
		bool seedLabels(int32_t objectLabel, uint8_t& object, uint8_t& background)
		{
			object = uint8_t(objectLabel);
			background = uint8_t(object + 1);
			if (object == 254)
			{
				QV_LOG(Log::Error, "",
					   "Object label 254 cannot be segmented: its background label 255 marks the tentative result");
				return false;
			}
			if (object == 255)
			{
				QV_LOG(Log::Error, "",
					   "Object label 255 cannot be segmented: it marks the tentative result and has no background label");
				return false;
			}
			return true;
		}

		// Plane i of the label snapshot of the last accept, when it matches the label frame.
		const uint8_t* snapshotPlane(const SharedImageSet* snapshot, const SharedImageSet& labels, int i, size_t voxels)
		{
			if (!snapshot || snapshot->size() != labels.size())
				return nullptr;
			const TypedImage<uint8_t>* plane = bytes(snapshot->mem(i));
			return plane && plane->elementCount() == voxels ? plane->pointer() : nullptr;
		}

		// Whether a voxel keeps the label an earlier accept gave another object: the snapshot holds
		// such a label there (accepted objects have labels below the current object's L) and the
		// voxel has not been cleared since. Seeds painted over an accepted object do not erase it;
		// voxels cleared since, and voxels the snapshot saw unlabelled or seeded (a frame not
		// accepted yet), follow the new result.
		bool keepsAcceptedLabel(uint8_t snapshot, uint8_t current, uint8_t L)
		{
			return current != 0 && snapshot != 0 && snapshot != L && snapshot != uint8_t(L + 1) &&
				   snapshot != tentativeMark;
		}

		std::shared_ptr<SharedImage> copyFrame(const SharedImage& frame)
		{
			const MemImage* mem = frame.mem();
			std::unique_ptr<MemImage> clone = mem ? mem->clone() : nullptr;
			if (!clone)
				return nullptr;
			auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(clone)));
			copy->setMatrix(frame.matrix());
			return copy;
		}
	}

	GraphBasedSegmentation::GraphBasedSegmentation(SharedImageSet* images, SharedImageSet* labels, SharedImageSet* prior)
		: imageSet(images)
		, labelSet(labels)
		, priorSet(prior)
		, objectLabels(size_t(images ? images->size() : 0), 1)
		, superpixelsConfig(std::make_unique<Properties>())
	{
		if (labelSet)
			for (int i = 0; i < labelSet->size(); ++i)
				normaliseLabelFrame(*labelSet->get(i));
	}

	GraphBasedSegmentation::~GraphBasedSegmentation()
	{
		// The inner solve refers to the copies, so it goes first.
		graphAlgorithm.reset();
	}

	bool GraphBasedSegmentation::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		auto* images = dynamic_cast<SharedImageSet*>(data.get(0));
		auto* labels = dynamic_cast<SharedImageSet*>(data.get(1));
		if (!images || !labels || !images->get(-1) || !labels->get(-1))
			return false;
		const ImageDescriptor labelDesc = labels->get(-1)->descriptor();
		if (labelDesc.channels != 1 || labelDesc.pixelType != PixelType::UByte)
			return false;
		if (!sameWorldGrid(images->get(-1), labels->get(-1)))
			return false;
		if (algorithm)
			*algorithm = new GraphBasedSegmentation(images, labels, nullptr);
		return true;
	}

	void GraphBasedSegmentation::configure(const Properties* p)
	{
		if (!p)
			return;
		p->param("Solver ID", solverId);
		p->param("Solver Iterations", solverIterations);
		p->param("Adaptiveness", adaptiveness);
		p->param("Solver Tolerance", solverTolerance);
		p->param("Num Levels", numLevels);
		p->param("Min Level", minLevel);
		p->param("Prior Weight", priorWeight);
		p->param("Export Probability", exportProbability);
		p->param("Verbose", verbose);
		p->param("Auto-Accept Segmentation", autoAccept);
		p->param("Export Mesh", exportMesh);
		p->param("Export Smoothness", exportSmoothness);
		p->param("Export Resolution", exportResolution);
	}

	void GraphBasedSegmentation::configuration(Properties* p) const
	{
		if (!p)
			return;
		p->setParam("Solver ID", solverId);
		p->setParam("Solver Iterations", solverIterations);
		p->setParam("Adaptiveness", adaptiveness);
		p->setParam("Solver Tolerance", solverTolerance);
		p->setParam("Num Levels", numLevels);
		p->setParam("Min Level", minLevel);
		p->setParam("Prior Weight", priorWeight);
		p->setParam("Export Probability", exportProbability);
		p->setParam("Verbose", verbose);
		p->setParam("Auto-Accept Segmentation", autoAccept);
		p->setParam("Export Mesh", exportMesh);
		p->setParam("Export Smoothness", exportSmoothness);
		p->setParam("Export Resolution", exportResolution);
		// Ranges of the settings, as the panel offers them; the host refuses values outside.
		p->setParamAttributes("Solver ID", "min: 0, max: 7");
		p->setParamAttributes("Solver Iterations", "min: 1, max: 9999");
		p->setParamAttributes("Adaptiveness", "min: 0, max: 999");
		p->setParamAttributes("Solver Tolerance", "min: 1e-15, max: 1");
		p->setParamAttributes("Num Levels", "min: 1, max: 99");
		p->setParamAttributes("Min Level", "min: 1, max: 99");
		p->setParamAttributes("Prior Weight", "min: 0");
		p->setParamAttributes("Export Smoothness", "min: 0, max: 99.99");
		p->setParamAttributes("Export Resolution", "min: 0, max: 99.99");
	}

	void GraphBasedSegmentation::prepareForComputation()
	{
		prepared = false;
		if (!imageSet || !labelSet)
			return;
		const int i = imageSet->focusedIndex();
		SharedImage* image = imageSet->get(i);
		SharedImage* label = labelSet->get(i);
		if (!image || !label || !image->mem() || !bytes(label->mem()))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no image or no unsigned 8-bit label map in memory"));
			return;
		}
		const MemImage& labelMem = *label->mem();
		if (labelMem.elementCount() != image->mem()->elementCount() / size_t(image->mem()->channels()))
			return;
		if (i < 0 || i >= int(objectLabels.size()))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no object label"));
			return;
		}
		uint8_t L = 0, B = 0;
		if (!seedLabels(objectLabels[size_t(i)], L, B))
			return;

		const Eigen::Vector3i frameSize = labelMem.dimensions();
		SharedImage* prior = priorSet ? priorSet->get(i) : nullptr;
		const uint64_t imageRevision = image->revision();
		const uint64_t priorRevision = prior ? prior->revision() : 0;
		bool crop = false;
		bool boxUnchanged = false;
		if (autoCrop)
		{
			const uint8_t* labels = static_cast<const TypedImage<uint8_t>&>(labelMem).pointer();
			const uint8_t* snapshot = snapshotPlane(labelSnapshot.get(), *labelSet, i, labelMem.elementCount());
			Eigen::Vector3i lo = frameSize, hi = Eigen::Vector3i::Constant(-1);
			size_t objectCount = 0, otherCount = 0;
			size_t k = 0;
			for (int z = 0; z < frameSize.z(); ++z)
				for (int y = 0; y < frameSize.y(); ++y)
					for (int x = 0; x < frameSize.x(); ++x, ++k)
					{
						const uint8_t v = labels[k];
						if (!(v == L || v == B || (snapshot && keepsAcceptedLabel(snapshot[k], v, L))))
							continue;
						const Eigen::Vector3i p(x, y, z);
						lo = lo.cwiseMin(p);
						hi = hi.cwiseMax(p);
						if (v == L)
							++objectCount;
						else
							++otherCount;
					}
			if (objectCount + otherCount == 0)
			{
				QV_LOG(Log::Error, "",
					   text("No seeds in frame ", i, ": paint object label ", int(L), " and background label ", int(B)));
				return;
			}
			if (otherCount > 0)
			{
				Eigen::Vector3i lower, size;
				for (int a = 0; a < 3; ++a)
				{
					const double A = lo[a], Bd = hi[a];
					lower[a] = std::max(0, int(std::trunc(A - cropMargin * (Bd - A) + 0.5)));
					const int upper = std::min(frameSize[a] - 1, int(std::trunc(Bd + cropMargin * (Bd - lower[a]) + 0.5)));
					size[a] = upper - lower[a] + 1;
				}
				const bool degenerate = frameSize.z() == 1 ? (size.x() == 1 || size.y() == 1)
														   : (int(size.x() == 1) + int(size.y() == 1) + int(size.z() == 1)) >= 2;
				if (!degenerate)
				{
					crop = true;
					if (verbose)
					{
						const auto percent = (long long)(std::trunc(double(size.x()) * size.y() * size.z() * 100.0 /
																	(double(frameSize.x()) * frameSize.y() * frameSize.z())));
						QV_LOG(Log::Results, "",
							   text("Cropping offset [", lower.transpose(), "], size [", size.transpose(), "], ", percent,
									"% of image"));
					}
					boxUnchanged = lower == cropOffset && size == cropSize && imageCopy && labelCopy &&
								   copiedFrame == i && copiedImageRevision == imageRevision &&
								   copiedPriorRevision == priorRevision;
					cropOffset = lower;
					cropSize = size;
				}
			}
		}
		if (!crop)
		{
			cropOffset.setZero();
			cropSize = frameSize;
		}

		// The clamp applies to every rebuilt copy; a changed window or level forces a rebuild.
		bool windowKnown = false;
		double window = lastWindow, level = lastLevel;
		if (clampToDisplayWindow)
		{
			if (const auto* options = imageSet->components().get<DisplayOptions2d>())
			{
				window = options->window();
				level = options->level();
				windowKnown = true;
			}
			else
				windowKnown = lastWindow != 0.0 || lastLevel != 0.0;
		}
		const bool windowChanged = windowKnown && (window != lastWindow || level != lastLevel);

		// Same box and window: the inner solve keeps its graph and only takes the new seeds, so
		// only the label frame is cut again (re-runs while painting stay cheap).
		if (!windowChanged && boxUnchanged && graphAlgorithm)
		{
			std::shared_ptr<SharedImage> newLabels =
				crop ? std::shared_ptr<SharedImage>(BasicImageProcessing::crop(*label, cropOffset, frameSize - cropOffset - cropSize))
					 : copyFrame(*label);
			if (!newLabels)
			{
				QV_LOG(Log::Error, "", "Not enough memory for the copies of the current frame");
				return;
			}
			graphAlgorithm->updateLabels(*newLabels);
			labelCopy = newLabels;
			prepared = true;
			return;
		}

		std::shared_ptr<SharedImage> newImage = copyFrame(*image);
		std::shared_ptr<SharedImage> newLabels = copyFrame(*label);
		std::shared_ptr<SharedImage> newPrior = prior ? copyFrame(*prior) : nullptr;
		if (!newImage || !newLabels || (prior && !newPrior))
		{
			QV_LOG(Log::Error, "", "Not enough memory for the copies of the current frame");
			return;
		}
		if (crop)
		{
			SharedImageSet copies;
			copies.add(newImage);
			copies.add(newLabels);
			copies.add(newPrior);
			BasicImageProcessing cropper(&copies, BasicImageProcessing::Crop);
			cropper.setCropParams(cropOffset, frameSize - cropOffset - cropSize);
			cropper.setCreateNew(false);
			cropper.compute();
			if (cropper.status() != Success)
			{
				QV_LOG(Log::Error, "", "Error in cropping");
				return;
			}
			newImage = copies.getShared(0);
			newLabels = copies.getShared(1);
			newPrior = newPrior ? copies.getShared(2) : nullptr;
		}

		// A NaN or infinite voxel has no intensity difference to its neighbours: its edges would
		// break the graph's equations. It takes the mean of its finite neighbours instead.
		if (const size_t broken = nonFiniteCount(*newImage->mem()); broken > 0)
		{
			// The copy holds true values less a reference near them, so that values float cannot
			// hold as they are (near 3.2e9, stored under 1e-31 or beyond the float range) keep
			// their contrast; its shift gives the true values back.
			std::unique_ptr<TypedImage<float>> filled = ImageProcessing::createFloatAboutReference(*newImage->mem());
			if (!filled)
			{
				QV_LOG(Log::Error, "", "Not enough memory for the copies of the current frame");
				return;
			}
			ImageProcessing::fillNonFinite(*filled);
			QV_LOG(Log::Warning, "", text(broken, " voxel(s) of the image are NaN or infinite; each takes the mean of its "
												  "finite neighbours"));
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(filled)));
			frame->setMatrix(newImage->matrix());
			newImage = frame;
		}
		if (windowKnown)
		{
			lastWindow = window;
			lastLevel = level;
			clampToWindowLevel(*newImage->mem(), window, level);
			newImage->setDirtyMem();
		}
		if (boxFilterSize > 0)
		{
			std::unique_ptr<MemImage> smoothed =
				Filters::boxFilter3d(*newImage->mem(), boxFilterSize, boxFilterSize, boxFilterSize);
			if (!smoothed)
			{
				QV_LOG(Log::Error, "", "Not enough memory to smooth the image");
				return;
			}
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(smoothed)));
			frame->setMatrix(newImage->matrix());
			newImage = frame;
		}
		graphAlgorithm.reset();
		imageCopy = newImage;
		labelCopy = newLabels;
		priorCopy = newPrior;
		copiedFrame = i;
		copiedImageRevision = imageRevision;
		copiedPriorRevision = priorRevision;
		graphAlgorithm = std::make_unique<GraphLaplacianAlgorithm>(*imageCopy, *labelCopy, priorCopy.get());
		++solveBuilds;
		prepared = true;
	}

	void GraphBasedSegmentation::compute()
	{
		Timer step, total;
		prepareForComputation();
		if (verbose)
			QV_LOG(Log::Results, "", text("[GraphBasedSegmentation] Prepare ", step.getPassedMsAndReset(), " ms"));

		if (!imageSet || !labelSet)
		{
			QV_LOG(Log::Error, "", "No image or label map to segment");
			setStatus(IncompleteInput);
			return;
		}
		const int i = imageSet->focusedIndex();
		SharedImage* image = imageSet->get(i);
		SharedImage* label = labelSet->get(i);
		TypedImage<uint8_t>* labels = label ? bytes(label->mem()) : nullptr;
		if (!image || !image->mem() || !labels)
		{
			setStatus(IncompleteInput);
			return;
		}
		const size_t imageVoxels = image->mem()->elementCount() / size_t(image->mem()->channels());
		if (labels->elementCount() != imageVoxels)
		{
			QV_LOG(Log::Error, "", text(labels->elementCount(), " different from ", imageVoxels));
			setStatus(InvalidInput);
			return;
		}
		if (!prepared || !graphAlgorithm)
		{
			setStatus(IncompleteInput);
			return;
		}
		if (!(solverTolerance > 0.0) || !std::isfinite(solverTolerance))
		{
			QV_LOG(Log::Error, "", text("Solver tolerance ", solverTolerance, " is not a positive number"));
			setStatus(InvalidInput);
			return;
		}
		const int w = labels->width(), h = labels->height();

		Properties record;
		record.setParam("Graph Type", useSuperpixels ? 1 : 0);
		if (useSuperpixels)
			record.copyFrom(*superpixelsConfig, Properties::CopyParametersOnly);
		record.setParam("Active Label", int(objectLabels[size_t(i)]));
		record.setParam("Solver ID", solverId);
		record.setParam("Solver Iterations", solverIterations);
		record.setParam("Adaptiveness", adaptiveness);
		// The solve takes the tolerance as a whole decimal exponent.
		record.setParam("Solver Tolerance (Log)", int(std::lround(std::log(solverTolerance) / 2.302585092994046)));
		record.setParam("Num Levels", numLevels);
		record.setParam("Min Level", minLevel);
		record.setParam("Prior Weight", priorWeight);
		record.setParam("Re-Use Solution", true);
		record.setParam("Verbose", verbose);

		graphAlgorithm->setProgress(progress());
		graphAlgorithm->configure(&record);
		graphAlgorithm->compute();
		OwningDataList output = graphAlgorithm->takeOutput();
		if (verbose)
			QV_LOG(Log::Results, "", text("[GraphBasedSegmentation] Segmentation ", step.getPassedMsAndReset(), " ms"));

		std::unique_ptr<SharedImageSet> croppedSet = output.extractFirstImage(Data::UNKNOWN, Data::NONE);
		const SharedImage* cropped = croppedSet ? croppedSet->get(0) : nullptr;
		const MemImage* croppedMem = cropped ? cropped->mem() : nullptr;
		if (!croppedMem)
		{
			const std::string& reason = graphAlgorithm->solverFailure;
			QV_LOG(Log::Error, "", reason.empty() ? std::string("Error in graph segmentation")
												  : "Error in graph segmentation: " + reason);
			setStatus(graphAlgorithm->status() > Success ? graphAlgorithm->status() : int(Error));
			return;
		}
		// Outside the solved box only the object's own seeds are the object; other labels there
		// say nothing about it.
		const uint8_t L = uint8_t(objectLabels[size_t(i)]);
		std::unique_ptr<SharedImageSet> fullSet = seedProbabilityMap(*labels, L);
		if (!fullSet)
		{
			QV_LOG(Log::Error, "", "Not enough memory for the probability map");
			setStatus(OutOfMemoryHost);
			return;
		}
		auto* full = static_cast<TypedImage<float>*>(fullSet->mem(0));

		// Label voxel -> world -> voxel of the cropped probability, rounded to the nearest voxel.
		const Eigen::Matrix4d toCropped = cropped->worldToPixelMatrix() * label->pixelToWorldMatrix();
		float* p = full->pointer();
		const Eigen::Vector3i cd = croppedMem->dimensions();
		const bool parallelBox = (long long)cropSize.prod() >= kParallelElements;
		// The cut copy keeps the frame's voxels, so the map is a shift by whole voxels: then the
		// probability is read straight from its buffer.
		const auto* croppedFloats = dynamic_cast<const TypedImage<float>*>(croppedMem);
		const Eigen::Vector3d translation = toCropped.block<3, 1>(0, 3);
		const Eigen::Vector3i shift(int(std::lround(translation.x())), int(std::lround(translation.y())),
									int(std::lround(translation.z())));
		const bool wholeShift = croppedFloats && croppedFloats->channels() == 1 &&
								toCropped.topLeftCorner<3, 3>().isIdentity(1e-9) &&
								(translation - shift.cast<double>()).cwiseAbs().maxCoeff() < 1e-6;
#pragma omp parallel for schedule(static) if (parallelBox)
		for (int z = cropOffset.z(); z < cropOffset.z() + cropSize.z(); ++z)
			for (int y = cropOffset.y(); y < cropOffset.y() + cropSize.y(); ++y)
			{
				float* row = p + size_t(y) * size_t(w) + size_t(z) * size_t(w) * size_t(h);
				if (wholeShift)
				{
					const Eigen::Vector3i upper = cd - Eigen::Vector3i::Ones();
					const int cz = std::clamp(z + shift.z(), 0, upper.z()), cy = std::clamp(y + shift.y(), 0, upper.y());
					const float* source = croppedFloats->pointer() + (size_t(cz) * size_t(cd.y()) + size_t(cy)) * size_t(cd.x());
					for (int x = cropOffset.x(); x < cropOffset.x() + cropSize.x(); ++x)
						row[x] = source[std::clamp(x + shift.x(), 0, upper.x())];
					continue;
				}
				for (int x = cropOffset.x(); x < cropOffset.x() + cropSize.x(); ++x)
				{
					const Eigen::Vector4d q = toCropped * Eigen::Vector4d(x, y, z, 1.0);
					const Eigen::Vector3i v(int(std::lround(q.x())), int(std::lround(q.y())), int(std::lround(q.z())));
					const Eigen::Vector3i c = v.cwiseMax(0).cwiseMin(cd - Eigen::Vector3i::Ones());
					row[x] = float(croppedMem->valueAt(croppedMem->index(c.x(), c.y(), c.z())));
				}
			}

		probabilitySet = std::move(fullSet);
		probabilitySet->get(0)->setDirtyMem();
		probabilitySet->setName("Probability");
		probabilitySet->setMatrix(0, label->matrix());
		if (verbose)
			QV_LOG(Log::Results, "",
				   text("[GraphBasedSegmentation] Map to full label map ", step.getPassedMsAndReset(), " ms"));

		markResultOutline(*label);
		if (verbose)
		{
			QV_LOG(Log::Results, "", text("[GraphBasedSegmentation] Draw contour ", step.getPassedMsAndReset(), " ms"));
			QV_LOG(Log::Results, "",
				   text("[GraphBasedSegmentation] Segmentation computed in ", total.getPassedMs() / 1000.0, "s"));
		}
		setStatus(Success);
	}

	std::unique_ptr<SharedImageSet> GraphBasedSegmentation::seedProbabilityMap(const TypedImage<uint8_t>& labels,
																				uint8_t L)
	{
		ImageDescriptor fullDescriptor = labels.descriptor();
		fullDescriptor.pixelType = PixelType::Float;
		fullDescriptor.shift = 0.0;
		fullDescriptor.scale = 1.0;
		// The probability map of the last run is overwritten when it has this frame's grid, which
		// saves re-runs while painting a large allocation.
		std::unique_ptr<SharedImageSet> fullSet;
		TypedImage<float>* full = nullptr;
		if (probabilitySet && probabilitySet->size() == 1)
			if (auto* last = dynamic_cast<TypedImage<float>*>(probabilitySet->mem(0));
				last && last->descriptor().isApprox(fullDescriptor))
			{
				fullSet = std::move(probabilitySet);
				full = last;
			}
		if (!full)
		{
			std::unique_ptr<TypedImage<float>> created = TypedImage<float>::create(fullDescriptor);
			if (!created)
				return nullptr;
			full = created.get();
			fullSet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(created)));
		}
		const uint8_t* in = labels.pointer();
		float* out = full->pointer();
		const long long n = (long long)labels.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
		for (long long k = 0; k < n; ++k)
			out[k] = in[k] == L ? 1.f : 0.f;
		return fullSet;
	}

	void GraphBasedSegmentation::markResultOutline(SharedImage& labelFrame)
	{
		resultFrame = imageSet->focusedIndex();
		resultRevision = probabilitySet->get(0)->revision();
		TypedImage<uint8_t>& labels = *bytes(labelFrame.mem());
		const int w = labels.width(), h = labels.height(), d = labels.slices();
		const float* prob = static_cast<const TypedImage<float>*>(probabilitySet->mem(0))->pointer();
		uint8_t* out = labels.pointer();
		std::atomic<bool> touchesBorder = false;
		const size_t sliceSize = size_t(w) * size_t(h);
		resultOffset = cropOffset;
		resultSize = cropSize;
		const bool parallelBox = (long long)cropSize.prod() >= kParallelElements;
#pragma omp parallel for schedule(static) if (parallelBox)
		for (int z = cropOffset.z(); z < cropOffset.z() + cropSize.z(); ++z)
			for (int y = cropOffset.y(); y < cropOffset.y() + cropSize.y(); ++y)
				for (int x = cropOffset.x(); x < cropOffset.x() + cropSize.x(); ++x)
				{
					const size_t k = size_t(x) + size_t(y) * size_t(w) + size_t(z) * sliceSize;
					if (out[k] == tentativeMark)
						out[k] = 0;
					if (!(prob[k] >= 0.5f))
						continue;
					const bool border =
						x == 0 || x == w - 1 || y == 0 || y == h - 1 || (d > 1 && (z == 0 || z == d - 1));
					auto below = [&](size_t n) { return !(prob[n] >= 0.5f); };
					const bool outline = border || below(k - 1) || below(k + 1) || below(k - size_t(w)) ||
										 below(k + size_t(w)) || (d > 1 && (below(k - sliceSize) || below(k + sliceSize)));
					// The mark goes only where the user painted nothing: seeds and other labels
					// on the outline are kept, so Clear restores exactly what was painted.
					if (outline && out[k] == 0)
						out[k] = tentativeMark;
					if (border)
						touchesBorder = true;
				}

		if (autoAccept)
			convertToLabels(true);
		labelFrame.setDirtyMem();
		if (touchesBorder)
			QV_LOG(Log::Warning, "",
				   "The segmentation extends to the border of the image. More seeds might be required to increase the "
				   "size of the bounding box.");
	}

	void GraphBasedSegmentation::convertToLabels(bool wholeImage)
	{
		if (!probabilitySet)
		{
			QV_LOG(Log::Error, "", "Probability map not available - please run the graph algorithm.");
			return;
		}
		if (!imageSet || !labelSet || !resultFitsFocusedFrame())
			return;
		const int i = imageSet->focusedIndex();
		auto* P = dynamic_cast<TypedImage<float>*>(probabilitySet->mem(-1));
		SharedImage* frame = labelSet->get(i);
		TypedImage<uint8_t>* F = frame ? bytes(frame->mem()) : nullptr;
		if (!P || !F)
			return;
		if (P->elementCount() != F->elementCount())
		{
			QV_LOG(Log::Error, "", "The probability map does not match the label map of the current frame");
			return;
		}
		if (i < 0 || i >= int(objectLabels.size()))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no object label"));
			return;
		}
		const uint8_t L = uint8_t(objectLabels[size_t(i)]);
		const uint8_t B = uint8_t(L + 1);
		// Objects accepted before keep their labels where the map still holds them.
		const uint8_t* S = snapshotPlane(labelSnapshot.get(), *labelSet, i, F->elementCount());

		const float* p = P->pointer();
		uint8_t* f = F->pointer();
		const int w = F->width(), h = F->height(), d = F->slices();
		const Eigen::Vector3i end = resultOffset + resultSize;
#pragma omp parallel for schedule(static) if ((long long)F->elementCount() >= kParallelElements)
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const bool inBox = x >= resultOffset.x() && y >= resultOffset.y() && z >= resultOffset.z() &&
									   x < end.x() && y < end.y() && z < end.z();
					if (!wholeImage && !inBox)
						continue;
					const size_t k = size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z));
					if (S && keepsAcceptedLabel(S[k], f[k], L))
						f[k] = S[k];
					else
						f[k] = inBox && double(p[k]) >= 0.5 ? L : B;
				}
		frame->setDirtyMem();
		// Only this frame's record changes: the other frames keep theirs, seeds painted over
		// their objects included.
		TypedImage<uint8_t>* record = S ? bytes(labelSnapshot->mem(i)) : nullptr;
		if (record)
		{
			std::copy(F->pointer(), F->pointer() + F->elementCount(), record->pointer());
			labelSnapshot->get(i)->setDirtyMem();
		}
		else
			labelSnapshot = labelSet->clone();
	}

	void GraphBasedSegmentation::clearResult()
	{
		if (!imageSet || !labelSet)
			return;
		SharedImage* frame = labelSet->get(imageSet->focusedIndex());
		TypedImage<uint8_t>* labels = frame ? bytes(frame->mem()) : nullptr;
		if (!labels)
			return;
		std::replace(labels->pointer(), labels->pointer() + labels->elementCount(), tentativeMark, uint8_t(0));
		frame->setDirtyMem();
	}

	bool GraphBasedSegmentation::resultFitsFocusedFrame() const
	{
		const SharedImage* result = probabilitySet ? probabilitySet->get(0) : nullptr;
		if (!result || !imageSet || result->revision() != resultRevision)
			return true;
		const int focused = imageSet->focusedIndex();
		if (resultFrame == focused)
			return true;
		QV_LOG(Log::Error, "",
			   text("The segmentation was computed for frame ", resultFrame, ", not for the current frame ", focused,
					": compute it for this frame first"));
		return false;
	}

	std::unique_ptr<SharedImageSet> GraphBasedSegmentation::probabilityImage()
	{
		return std::move(probabilitySet);
	}

	uint64_t GraphBasedSegmentation::memoryEstimation(int level) const
	{
		return graphAlgorithm ? graphAlgorithm->memoryEstimation(level) : 0;
	}

	int GraphBasedSegmentation::currentObjectLabel(int frame) const
	{
		return frame >= 0 && frame < int(objectLabels.size()) ? objectLabels[size_t(frame)] : 0;
	}

	void GraphBasedSegmentation::setCurrentObjectLabel(int label, int frame)
	{
		if (frame >= 0 && frame < int(objectLabels.size()))
			objectLabels[size_t(frame)] = label;
	}

	void GraphBasedSegmentation::setSuperpixelsConfiguration(const Properties* config)
	{
		if (!config)
			return;
		if (!superpixelsConfig)
			superpixelsConfig = std::make_unique<Properties>();
		superpixelsConfig->copyFrom(*config, Properties::CopyParametersOnly);
	}
}
