/*
 * Runs one random-walker segmentation and applies its result to the label map. `compute` goes
 * through preparation, the inner solve on cropped copies, a full-size probability map and an
 * outline drawn into the label frame, and each stage needs what the one before it left. The map in
 * `probabilitySet`, together with the result box, frame index and revision recorded while the
 * outline is drawn, is what `convertToLabels` later turns into labels. The crop box and the result
 * box are kept apart, because a new preparation may move the first while the shown result still
 * belongs to the second. Voxel loops run in parallel once they reach `kParallelElements`.
 */
#include "graph/GraphBasedSegmentation.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/MessageText.h"
#include "graph/SegmentationLabels.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		// Rewrites a label frame stored with a value scale as plain label values (scale 1). Values
		// beyond the byte range saturate rather than wrap onto unrelated labels.
		void normaliseLabelFrame(SharedImage& frame)
		{
			TypedImage<uint8_t>* labels = SegmentationLabels::asLabels(frame.mem());
			// A frame already at scale 1 returns here without being marked as changed.
			if (!labels || labels->scale() == 1.0)
				return;
			const double scale = labels->scale();
			uint8_t* data = labels->pointer();
			const size_t n = labels->elementCount();
			for (size_t k = 0; k < n; ++k)
			{
				// The label is the stored byte divided by the scale, rounded to the nearest whole
				// number: with scale 0.5 a stored 3 gives 3 / 0.5 + 0.5 = 6.5, truncated to 6.
				// With scale 0.1 a stored 200 gives 2000 and is held at 255. A stored 0 with scale
				// 0 divides to NaN, which has no defined conversion to a byte and so becomes 0.
				const double v = std::trunc(double(data[k]) / scale + 0.5);
				data[k] = std::isnan(v) ? 0 : uint8_t(std::clamp(v, 0.0, 255.0));
			}
			// The bytes are now the labels themselves, so the scale has to follow; with the old
			// scale left in place the values would be divided a second time.
			labels->setScale(1.0);
			frame.setDirtyMem();
		}

		// The parameters of the inner solve for the object label `objectLabel`.
		Properties innerSolveParameters(const GraphBasedSegmentation::Settings& settings,
										const Properties& superpixelsConfig, int32_t objectLabel)
		{
			Properties record;
			record.setParam("Graph Type", settings.useSuperpixels ? 1 : 0);
			// Copied before the parameters below are set, so the values from `settings` win where
			// both use the same name.
			if (settings.useSuperpixels)
				record.copyFrom(superpixelsConfig, Properties::CopyParametersOnly);
			record.setParam("Active Label", int(objectLabel));
			record.setParam("Solver ID", settings.solverId);
			record.setParam("Solver Iterations", settings.solverIterations);
			record.setParam("Adaptiveness", settings.adaptiveness);
			// The solve takes the tolerance as a whole decimal exponent.
			record.setParam("Solver Tolerance (Log)",
							int(std::lround(std::log(settings.solverTolerance) / 2.302585092994046)));
			record.setParam("Num Levels", settings.numLevels);
			record.setParam("Min Level", settings.minLevel);
			record.setParam("Prior Weight", settings.priorWeight);
			record.setParam("Re-Use Solution", true);
			record.setParam("Verbose", settings.verbose);
			return record;
		}

		// Writes the probability solved in the crop box into the box of the full-size map `full`
		// (on the label frame's grid, `labelToWorld`): label voxel -> world -> voxel of the cropped
		// probability, rounded to the nearest voxel.
		void copyIntoCropBox(const SharedImage& cropped, const Eigen::Matrix4d& labelToWorld,
							 const Eigen::Vector3i& offset, const Eigen::Vector3i& size, TypedImage<float>& full)
		{
			const MemImage* croppedMem = cropped.mem();
			// A single matrix takes label voxels to voxels of the cropped probability, so the
			// loops need no detour through world coordinates for each voxel.
			const Eigen::Matrix4d toCropped = cropped.worldToPixelMatrix() * labelToWorld;
			float* p = full.pointer();
			const int w = full.width(), h = full.height();
			const Eigen::Vector3i cd = croppedMem->dimensions();
			const bool parallelBox = (long long)size.prod() >= kParallelElements;
			// The cut copy keeps the frame's voxels, so the map is a shift by whole voxels: then the
			// probability is read straight from its buffer.
			const auto* croppedFloats = dynamic_cast<const TypedImage<float>*>(croppedMem);
			// For a copy that starts at frame voxel (10, 20, 5) the translation is (-10, -20, -5),
			// so frame voxel (12, 20, 5) reads voxel (2, 0, 0) of the copy.
			const Eigen::Vector3d translation = toCropped.block<3, 1>(0, 3);
			const Eigen::Vector3i shift(int(std::lround(translation.x())), int(std::lround(translation.y())),
										int(std::lround(translation.z())));
			// The direct read needs a one-channel float buffer, axes that match the frame's and a
			// translation within 1e-6 of whole voxels. If one of these fails, each voxel is mapped
			// on its own through the matrix, which gives the nearest voxel for a rotated or
			// rescaled copy too.
			const bool wholeShift = croppedFloats && croppedFloats->channels() == 1 &&
									toCropped.topLeftCorner<3, 3>().isIdentity(1e-9) &&
									(translation - shift.cast<double>()).cwiseAbs().maxCoeff() < 1e-6;
#pragma omp parallel for schedule(static) if (parallelBox)
			for (int z = offset.z(); z < offset.z() + size.z(); ++z)
				for (int y = offset.y(); y < offset.y() + size.y(); ++y)
				{
					// The pointer is at x = 0 of the full-size row, not at the box's edge, so both
					// branches index it with the frame's own x.
					float* row = p + size_t(y) * size_t(w) + size_t(z) * size_t(w) * size_t(h);
					if (wholeShift)
					{
						// Coordinates are held within the copy, so a box voxel that lands just
						// outside it takes the nearest edge value instead of reading beyond the
						// buffer.
						const Eigen::Vector3i upper = cd - Eigen::Vector3i::Ones();
						const int cz = std::clamp(z + shift.z(), 0, upper.z());
						const int cy = std::clamp(y + shift.y(), 0, upper.y());
						const float* source =
							croppedFloats->pointer() + (size_t(cz) * size_t(cd.y()) + size_t(cy)) * size_t(cd.x());
						for (int x = offset.x(); x < offset.x() + size.x(); ++x)
							row[x] = source[std::clamp(x + shift.x(), 0, upper.x())];
						continue;
					}
					for (int x = offset.x(); x < offset.x() + size.x(); ++x)
					{
						const Eigen::Vector4d q = toCropped * Eigen::Vector4d(x, y, z, 1.0);
						const Eigen::Vector3i v(int(std::lround(q.x())), int(std::lround(q.y())),
												int(std::lround(q.z())));
						// The same clamp as in the direct read, needed here because rounding may
						// put a voxel at the box's edge one step outside the copy.
						const Eigen::Vector3i c = v.cwiseMax(0).cwiseMin(cd - Eigen::Vector3i::Ones());
						row[x] = float(croppedMem->valueAt(croppedMem->index(c.x(), c.y(), c.z())));
					}
				}
		}
	}

	// Each image frame starts with object label 1, which makes 2 its background label; without an
	// image set the table is empty and no frame has a label. The sets are only referred to, so
	// they must outlive this object.
	GraphBasedSegmentation::GraphBasedSegmentation(SharedImageSet* images, SharedImageSet* labels, SharedImageSet* prior)
		: imageSet(images)
		, labelSet(labels)
		, priorSet(prior)
		, m_objectLabels(size_t(images ? images->size() : 0), 1)
		, m_superpixelsConfig(std::make_unique<Properties>())
	{
		// Done once up front, because the rest of the class compares the raw bytes with L and L +
		// 1 and does not look at a scale.
		if (labelSet)
			for (int i = 0; i < labelSet->size(); ++i)
				normaliseLabelFrame(*labelSet->get(i));
	}

	GraphBasedSegmentation::~GraphBasedSegmentation()
	{
		// The inner solve refers to the copies, so it goes first.
		m_graphAlgorithm.reset();
	}

	bool GraphBasedSegmentation::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		// The order matters as well as the number: the image set comes first and the label map
		// second.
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
		// With a null `algorithm` the call only answers whether the data fit. Otherwise the caller
		// receives a new object to own, created without a prior.
		if (algorithm)
			*algorithm = new GraphBasedSegmentation(images, labels, nullptr);
		return true;
	}

	void GraphBasedSegmentation::configure(const Properties* p)
	{
		if (!p)
			return;
		// The names here have to match those in `configuration`, or a stored setting would not be
		// read back. Superpixel use, crop margin, window clamping and box filter size have no
		// parameter here and are set directly in `settings`.
		p->param("Solver ID", settings.solverId);
		p->param("Solver Iterations", settings.solverIterations);
		p->param("Adaptiveness", settings.adaptiveness);
		p->param("Solver Tolerance", settings.solverTolerance);
		p->param("Num Levels", settings.numLevels);
		p->param("Min Level", settings.minLevel);
		p->param("Prior Weight", settings.priorWeight);
		p->param("Export Probability", settings.exportProbability);
		p->param("Verbose", settings.verbose);
		p->param("Auto-Accept Segmentation", settings.autoAccept);
		p->param("Export Mesh", settings.exportMesh);
		p->param("Export Smoothness", settings.exportSmoothness);
		p->param("Export Resolution", settings.exportResolution);
		p->param("Auto Crop", settings.autoCrop);
	}

	void GraphBasedSegmentation::configuration(Properties* p) const
	{
		if (!p)
			return;
		p->setParam("Solver ID", settings.solverId);
		p->setParam("Solver Iterations", settings.solverIterations);
		p->setParam("Adaptiveness", settings.adaptiveness);
		p->setParam("Solver Tolerance", settings.solverTolerance);
		p->setParam("Num Levels", settings.numLevels);
		p->setParam("Min Level", settings.minLevel);
		p->setParam("Prior Weight", settings.priorWeight);
		p->setParam("Export Probability", settings.exportProbability);
		p->setParam("Verbose", settings.verbose);
		p->setParam("Auto-Accept Segmentation", settings.autoAccept);
		p->setParam("Export Mesh", settings.exportMesh);
		p->setParam("Export Smoothness", settings.exportSmoothness);
		p->setParam("Export Resolution", settings.exportResolution);
		p->setParam("Auto Crop", settings.autoCrop);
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

	void GraphBasedSegmentation::compute()
	{
		Timer step, total;
		// Cleared before anything can fail, so a run that stops early does not leave the warnings
		// of the previous one on show.
		m_resultWarnings.clear();
		// Runs ahead of the checks below, so a preparation, overridden ones included, has to cope
		// with absent sets by itself. Its outcome is read from `m_prepared` further down.
		prepareForComputation();
		if (settings.verbose)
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
		TypedImage<uint8_t>* labels = label ? SegmentationLabels::asLabels(label->mem()) : nullptr;
		if (!image || !image->mem() || !labels)
		{
			setStatus(IncompleteInput);
			return;
		}
		// `elementCount` counts every channel, while the label map has one value per voxel: a
		// three-channel image of 100 x 100 has 30000 elements but 10000 voxels.
		const size_t imageVoxels = image->mem()->elementCount() / size_t(image->mem()->channels());
		if (labels->elementCount() != imageVoxels)
		{
			QV_LOG(Log::Error, "", text(labels->elementCount(), " different from ", imageVoxels));
			setStatus(InvalidInput);
			return;
		}
		if (!m_prepared || !m_graphAlgorithm)
		{
			setStatus(IncompleteInput);
			return;
		}
		// The solver gets the rounded decimal exponent of the tolerance, and a logarithm needs a
		// positive finite number: 3e-5 has the exponent -4.52 and is passed as -5. Writing the
		// test as a negated comparison also refuses NaN.
		if (!(settings.solverTolerance > 0.0) || !std::isfinite(settings.solverTolerance))
		{
			QV_LOG(Log::Error, "", text("Solver tolerance ", settings.solverTolerance, " is not a positive number"));
			setStatus(InvalidInput);
			return;
		}
		// Built anew for each run, so settings and object labels changed since the last one also
		// reach an inner solve that was kept.
		const Properties record = innerSolveParameters(settings, *m_superpixelsConfig, currentObjectLabel(i));
		m_graphAlgorithm->setProgress(progress());
		m_graphAlgorithm->configure(&record);
		m_graphAlgorithm->compute();
		OwningDataList output = m_graphAlgorithm->takeOutput();
		if (settings.verbose)
			QV_LOG(Log::Results, "", text("[GraphBasedSegmentation] Segmentation ", step.getPassedMsAndReset(), " ms"));

		std::unique_ptr<SharedImageSet> croppedSet = output.extractFirstImage(Data::UNKNOWN, Data::NONE);
		const SharedImage* cropped = croppedSet ? croppedSet->get(0) : nullptr;
		const MemImage* croppedMem = cropped ? cropped->mem() : nullptr;
		// A missing image is how a failed solve shows. The earlier `probabilitySet` has not been
		// touched at this point and stays as it was.
		if (!croppedMem)
		{
			const std::string& reason = m_graphAlgorithm->solverFailure;
			QV_LOG(Log::Error, "", reason.empty() ? std::string("Error in graph segmentation")
												  : "Error in graph segmentation: " + reason);
			// A status above `Success` already names the failure and is passed on; anything else
			// would hide it, so it is replaced by the general `Error`.
			setStatus(m_graphAlgorithm->status() > Success ? m_graphAlgorithm->status() : int(Error));
			return;
		}
		// Outside the solved box only the object's own seeds are the object; other labels there
		// say nothing about it.
		const uint8_t L = uint8_t(currentObjectLabel(i));
		// This may take the map out of `probabilitySet` to re-use it, so the member can be null
		// from here until the new map is moved in below. The only return in between is the one for
		// a null map, and in that case nothing was taken.
		std::unique_ptr<SharedImageSet> fullSet = seedProbabilityMap(*labels, L);
		if (!fullSet)
		{
			QV_LOG(Log::Error, "", "Not enough memory for the probability map");
			setStatus(OutOfMemoryHost);
			return;
		}
		// Overwrites the seed values inside the box with the solved probability, so it has to
		// follow the seed map. The cast holds because `seedProbabilityMap` returns only float
		// maps.
		copyIntoCropBox(*cropped, label->pixelToWorldMatrix(), m_cropOffset, m_cropSize,
						static_cast<TypedImage<float>&>(*fullSet->mem(0)));

		// The map must be in place and marked as changed before `markResultOutline`, which reads
		// it from the member and records its revision as the mark of this result.
		probabilitySet = std::move(fullSet);
		probabilitySet->get(0)->setDirtyMem();
		probabilitySet->setName("Probability");
		probabilitySet->setMatrix(0, label->matrix());
		if (settings.verbose)
			QV_LOG(Log::Results, "",
				   text("[GraphBasedSegmentation] Map to full label map ", step.getPassedMsAndReset(), " ms"));

		markResultOutline(*label);
		if (settings.verbose)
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
		// Size and geometry come from the label frame, while shift 0 and scale 1 let the floats be
		// read directly as probabilities.
		ImageDescriptor fullDescriptor = labels.descriptor();
		fullDescriptor.pixelType = PixelType::Float;
		fullDescriptor.shift = 0.0;
		fullDescriptor.scale = 1.0;
		// The probability map of the last run is overwritten when it has this frame's grid, which
		// saves re-runs while painting a large allocation.
		std::unique_ptr<SharedImageSet> fullSet;
		TypedImage<float>* full = nullptr;
		// `probabilitySet` is public and may hold something a caller put there, so the number of
		// frames, the pixel type and the grid are all checked before its memory is written over.
		if (probabilitySet && probabilitySet->size() == 1)
			if (auto* last = dynamic_cast<TypedImage<float>*>(probabilitySet->mem(0));
				last && last->descriptor().isApprox(fullDescriptor))
			{
				// Only the ownership moves; `last` still points to the same image, now held by
				// `fullSet`.
				fullSet = std::move(probabilitySet);
				full = last;
			}
		if (!full)
		{
			std::unique_ptr<TypedImage<float>> created = TypedImage<float>::create(fullDescriptor);
			// Reached only when no old map could be re-used, so on this failure the previous
			// result is still in `probabilitySet`.
			if (!created)
				return nullptr;
			full = created.get();
			fullSet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(created)));
		}
		const uint8_t* in = labels.pointer();
		float* out = full->pointer();
		const long long n = (long long)labels.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
		// Every voxel is written, so nothing of a re-used map survives. With L = 1, the labels 0,
		// 1, 2, 3 become 0, 1, 0, 0.
		for (long long k = 0; k < n; ++k)
			out[k] = in[k] == L ? 1.f : 0.f;
		return fullSet;
	}

	void GraphBasedSegmentation::markResultOutline(SharedImage& labelFrame)
	{
		m_resultWarnings.clear();
		// Frame and revision together tie the result to the frame it was solved for;
		// `resultFitsFocusedFrame` compares them before an accept.
		m_resultFrame = imageSet->focusedIndex();
		m_resultRevision = probabilitySet->get(0)->revision();
		TypedImage<uint8_t>& labels = *SegmentationLabels::asLabels(labelFrame.mem());
		const int w = labels.width(), h = labels.height(), d = labels.slices();
		const float* prob = static_cast<const TypedImage<float>*>(probabilitySet->mem(0))->pointer();
		uint8_t* out = labels.pointer();
		// Atomic because several threads may raise the same flag; they only ever go from false to
		// true, so the order does not matter.
		std::atomic<bool> touchesBorder = false;
		std::atomic<bool> touchesCropFace = false;
		const size_t sliceSize = size_t(w) * size_t(h);
		// Kept separately because the crop box may move with the next preparation while this
		// result is still waiting to be accepted.
		m_resultOffset = m_cropOffset;
		m_resultSize = m_cropSize;
		const bool parallelBox = (long long)m_cropSize.prod() >= kParallelElements;
		// The faces of the crop box that lie inside the frame: a region reaching one of them was
		// cut there, as nothing beyond the box was solved.
		const Eigen::Vector3i cropLast = m_cropOffset + m_cropSize - Eigen::Vector3i::Ones();
		const Eigen::Vector3i frameLast(w - 1, h - 1, d - 1);
#pragma omp parallel for schedule(static) if (parallelBox)
		for (int z = m_cropOffset.z(); z < m_cropOffset.z() + m_cropSize.z(); ++z)
			for (int y = m_cropOffset.y(); y < m_cropOffset.y() + m_cropSize.y(); ++y)
				for (int x = m_cropOffset.x(); x < m_cropOffset.x() + m_cropSize.x(); ++x)
				{
					const size_t k = size_t(x) + size_t(y) * size_t(w) + size_t(z) * sliceSize;
					// An old mark counts as unpainted, so it is removed before the outline is
					// decided; otherwise the outline of the previous run would stay inside the new
					// region.
					if (out[k] == SegmentationLabels::tentativeMark)
						out[k] = 0;
					// The negated comparison also puts NaN outside the region, and `below` treats
					// neighbours the same way.
					if (!(prob[k] >= 0.5f))
						continue;
					// A single slice has no border in z; without the test on `d`, every voxel of a
					// 2D image would count as border.
					const bool border =
						x == 0 || x == w - 1 || y == 0 || y == h - 1 || (d > 1 && (z == 0 || z == d - 1));
					auto below = [&](size_t n) { return !(prob[n] >= 0.5f); };
					// The border test has to come first: it ends the expression before a neighbour
					// beyond the frame is read. Neighbours are looked up in `prob`, which no
					// thread writes, so marks set by other threads cannot affect the outcome.
					const bool outline = border || below(k - 1) || below(k + 1) || below(k - size_t(w)) ||
										 below(k + size_t(w)) || (d > 1 && (below(k - sliceSize) || below(k + sliceSize)));
					// The mark goes only where the user painted nothing: seeds and other labels
					// on the outline are kept, so Clear restores exactly what was painted.
					if (outline && out[k] == 0)
						out[k] = SegmentationLabels::tentativeMark;
					if (border)
						touchesBorder = true;
					const Eigen::Vector3i v(x, y, z);
					// With a box from x = 10 to 29 in a frame 100 wide, a region voxel at x = 10
					// or x = 29 raises the flag. A box face that coincides with the frame's own
					// edge does not count, since nothing was cut off there.
					for (int a = 0; a < 3; ++a)
						if ((v[a] == m_cropOffset[a] && v[a] > 0) || (v[a] == cropLast[a] && v[a] < frameLast[a]))
							touchesCropFace = true;
				}

		// Comes after the frame, revision and box of the result are recorded, because the accept
		// reads all three. It writes every voxel of the frame, so the marks just drawn are
		// replaced by labels.
		if (settings.autoAccept)
			convertToLabels(true);
		labelFrame.setDirtyMem();
		if (touchesBorder)
			m_resultWarnings.push_back("The segmentation extends to the border of the image. More seeds might be "
									   "required to increase the size of the bounding box.");
		if (touchesCropFace)
			m_resultWarnings.push_back(
				text("The segmentation reaches the edge of the box it was solved in, voxels (", m_cropOffset.x(), ", ",
					 m_cropOffset.y(), ", ", m_cropOffset.z(), ") to (", cropLast.x(), ", ", cropLast.y(), ", ",
					 cropLast.z(), "), and is cut there: only the seeds' box grown by the crop margin (",
					 settings.cropMargin * 100.0,
					 " %) is solved, and everything outside it is background. Background seeds painted beyond the "
					 "object widen the box; \"Auto Crop=false\" (the panel's \"Crop\" unchecked) solves the whole "
					 "image."));
		for (const std::string& warning : m_resultWarnings)
			QV_LOG(Log::Warning, "", warning);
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
		// Checked rather than assumed to be float, since callers may put their own set into
		// `probabilitySet`.
		auto* P = dynamic_cast<TypedImage<float>*>(probabilitySet->mem(-1));
		SharedImage* frame = labelSet->get(i);
		TypedImage<uint8_t>* F = frame ? SegmentationLabels::asLabels(frame->mem()) : nullptr;
		if (!P || !F)
			return;
		if (P->elementCount() != F->elementCount())
		{
			QV_LOG(Log::Error, "", "The probability map does not match the label map of the current frame");
			return;
		}
		// `currentObjectLabel` gives 0 for a frame without an entry, which would write 0 and 1 as
		// if they were the labels of an object, so such a frame is refused first.
		if (!frameObjectLabel(i))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no object label"));
			return;
		}
		const uint8_t L = uint8_t(currentObjectLabel(i));
		const uint8_t B = uint8_t(L + 1);
		// Objects accepted before keep their labels where the map still holds them.
		const uint8_t* S = acceptedObjects(i, F->elementCount());

		const float* p = P->pointer();
		uint8_t* f = F->pointer();
		const int w = F->width(), h = F->height(), d = F->slices();
		// One past the last voxel on each axis: offset 10 and size 20 give 30, and x = 29 is the
		// last one inside.
		const Eigen::Vector3i end = m_resultOffset + m_resultSize;
#pragma omp parallel for schedule(static) if ((long long)F->elementCount() >= kParallelElements)
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const bool inBox = x >= m_resultOffset.x() && y >= m_resultOffset.y() && z >= m_resultOffset.z() &&
									   x < end.x() && y < end.y() && z < end.z();
					// An accept limited to the box leaves the labels outside it as they are. For
					// the whole frame these voxels are handled below, where they become background
					// unless an accepted label is kept.
					if (!wholeImage && !inBox)
						continue;
					const size_t k = size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z));
					// The accepted label is tested before the probability, so an object accepted
					// earlier is not overwritten even where the new region covers it. With L = 3,
					// the remaining voxels get 3 inside the region and 4 elsewhere.
					if (S && SegmentationLabels::keepsAcceptedLabel(S[k], f[k], L))
						f[k] = S[k];
					else
						f[k] = inBox && double(p[k]) >= 0.5 ? L : B;
				}
		frame->setDirtyMem();
		// Has to follow the loop, as it records the frame's values as they are now.
		objectsAccepted(i);
	}

	const uint8_t* GraphBasedSegmentation::acceptedObjects(int frame, size_t voxels) const
	{
		return labelSet ? SegmentationLabels::snapshotPlane(m_acceptedObjects.get(), *labelSet, frame, voxels) : nullptr;
	}

	void GraphBasedSegmentation::objectsAccepted(int frame)
	{
		// Only this frame's record changes: the other frames keep theirs, seeds painted over
		// their objects included.
		const TypedImage<uint8_t>* F = SegmentationLabels::asLabels(labelSet->mem(frame));
		TypedImage<uint8_t>* record =
			F && acceptedObjects(frame, F->elementCount()) ? SegmentationLabels::asLabels(m_acceptedObjects->mem(frame)) : nullptr;
		// A record of matching size is updated in place. Without one the whole label set is
		// cloned, which gives the other frames a record of their current values at the same time.
		if (record)
		{
			std::copy(F->pointer(), F->pointer() + F->elementCount(), record->pointer());
			m_acceptedObjects->get(frame)->setDirtyMem();
		}
		else
			m_acceptedObjects = labelSet->clone();
	}

	GraphBasedSegmentation::Preparation GraphBasedSegmentation::preparation() const
	{
		// The settings, the box and the three copies are references to members, so they follow
		// later preparations and must not outlive this object. The solve pointer, build count,
		// ready flag, window and level are values from the moment of the call; the pointer is no
		// longer valid once the solve is replaced.
		return Preparation{*m_superpixelsConfig, m_cropOffset,	m_cropSize,	  m_imageCopy, m_labelCopy, m_priorCopy,
						   m_graphAlgorithm.get(), m_solveBuilds, m_prepared, m_lastWindow, m_lastLevel};
	}

	void GraphBasedSegmentation::clearResult()
	{
		if (!imageSet || !labelSet)
			return;
		SharedImage* frame = labelSet->get(imageSet->focusedIndex());
		TypedImage<uint8_t>* labels = frame ? SegmentationLabels::asLabels(frame->mem()) : nullptr;
		if (!labels)
			return;
		// Marks are drawn only on voxels that held 0, so putting 0 back restores what was painted.
		// The probability set is not touched and can still be accepted afterwards.
		std::replace(labels->pointer(), labels->pointer() + labels->elementCount(), SegmentationLabels::tentativeMark,
					 uint8_t(0));
		frame->setDirtyMem();
	}

	bool GraphBasedSegmentation::resultFitsFocusedFrame() const
	{
		const SharedImage* result = probabilitySet ? probabilitySet->get(0) : nullptr;
		// A set whose revision differs from the recorded one was not left by the last run and
		// belongs to no particular frame, so it is let through. Having no result is also no
		// mismatch; `convertToLabels` reports that case itself.
		if (!result || !imageSet || result->revision() != m_resultRevision)
			return true;
		const int focused = imageSet->focusedIndex();
		// A result computed for frame 2 is refused while frame 5 is focused, even if both frames
		// have the same size and the element counts would agree.
		if (m_resultFrame == focused)
			return true;
		QV_LOG(Log::Error, "",
			   text("The segmentation was computed for frame ", m_resultFrame, ", not for the current frame ", focused,
					": compute it for this frame first"));
		return false;
	}

	std::unique_ptr<SharedImageSet> GraphBasedSegmentation::probabilityImage()
	{
		// Leaves the member null, so an accept fails with an error until another run, which then
		// has to allocate a new map.
		return std::move(probabilitySet);
	}

	void GraphBasedSegmentation::setResultBox(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
	{
		// To apply a map to the whole frame, pass offset 0 and the frame's full extent; voxels
		// outside this box are never given the object label from the map. The next run replaces
		// these values with its own crop box.
		m_resultOffset = offset;
		m_resultSize = size;
	}

	uint64_t GraphBasedSegmentation::memoryEstimation(int level) const
	{
		return m_graphAlgorithm ? m_graphAlgorithm->memoryEstimation(level) : 0;
	}

	std::optional<int32_t> GraphBasedSegmentation::frameObjectLabel(int frame) const
	{
		// An empty result keeps "no label" distinct from a label of 0, which `currentObjectLabel`
		// cannot express.
		if (frame < 0 || frame >= int(m_objectLabels.size()))
			return std::nullopt;
		return m_objectLabels[size_t(frame)];
	}

	void GraphBasedSegmentation::setCurrentObjectLabel(int label, int frame)
	{
		if (frame >= 0 && frame < int(m_objectLabels.size()))
			m_objectLabels[size_t(frame)] = label;
	}

	void GraphBasedSegmentation::setSuperpixelsConfiguration(const Properties* config)
	{
		if (!config)
			return;
		if (!m_superpixelsConfig)
			m_superpixelsConfig = std::make_unique<Properties>();
		// The parameters reach the inner solve at the next `compute`, and only while
		// `useSuperpixels` is set.
		m_superpixelsConfig->copyFrom(*config, Properties::CopyParametersOnly);
	}
}
