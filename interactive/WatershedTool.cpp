/*
 * Prepares a flood from the focused frames, runs it on the computer's worker and keeps the result
 * as a preview until it is applied or discarded. startComputation() snapshots image, labels, locks
 * and mask, so the worker never reads the live frames. onFinished(), on the worker, parks the
 * result under m_mutex; moveTempToResult() later takes it over on the GUI side, where the overlay
 * and the 3D views show it. applyResult() writes it into the label frame only where the frame,
 * locks and masks still allow it. A generation number, raised at each start, keeps results of
 * older passes out.
 */
#include "interactive/WatershedTool.h"

#include "graph/MessageText.h"
#include "interactive/LabelMapCompatibility.h"
#include "interactive/MaskFit.h"
#include "interactive/Watershed.h"
#include "interactive/WatershedOverlay.h"
#include "sdk/core/Colors.h"
#include "sdk/core/Log.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/ImageResizing.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace Quorvane::Seg
{
	namespace
	{
		using Image8 = TypedImage<unsigned char>;

		// Ownership passes on only if the cast succeeds; for null or another pixel type the result
		// is null and the image is freed with the parameter.
		std::unique_ptr<Image8> watershedToolTyped(std::unique_ptr<MemImage> image)
		{
			if (auto* typed = dynamic_cast<Image8*>(image.get()))
			{
				image.release();
				return std::unique_ptr<Image8>(typed);
			}
			return nullptr;
		}

		std::unique_ptr<Image8> watershedToolCrop(const Image8& image, const Eigen::Vector3i& size,
												  const Eigen::Vector3i& offset)
		{
			return watershedToolTyped(ImageProcessing::createCropped(image, size, offset));
		}
	}

	WatershedTool::WatershedTool(const SharedImageSet& image, SharedImageSet& labels, DisplayWidgetMultiAdapter views)
		: m_views(views)
		, m_image(image)
		, m_labels(labels)
		, m_previewSet(std::make_unique<SharedImageSet>())
	{
		m_previewSet->components().getOrCreate<DisplayOptions3d>().setAlpha(m_opacity);
		recomputePreviewColors();
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(m_labels).changed.connect(
			this, [this](LabelDataComponent*) { recomputePreviewColors(); });
		m_overlay = std::make_unique<WatershedOverlay>(*this);
		// The check sees the seeds after cropping, locks and mask have been applied, so a seed
		// removed by one of these does not count. A nonzero code ends the pass as CheckFailed
		// before any flooding.
		m_computer.setCheckFunction([](const Image8&, const Image8& seeds) { return checkSeeds(seeds); });
		m_image.selection().changed.connect(this, [this] { markInputOutdated(); });
		// A new window or level changes the quantised source only while the tool uses them;
		// otherwise the source already made stays valid.
		LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(m_image).changed.connect(
			this, [this](DisplayOptions2d*) {
				if (m_useWindowLevel)
					markInputOutdated();
			});
		m_computer.started.connect(this, [this] { started.emitSignal(); });
		m_computer.progress.connect(this, [this](int step, int steps) { progress.emitSignal(step, steps); });
		// These handlers run on the thread that runs the pass, normally the worker, and so do the
		// handlers of the tool's own signals they emit.
		m_computer.finished.connect(this, [this](WatershedComputer::StopReason reason, int code) { onFinished(reason, code); });
		m_cropSize = frameSize();
	}

	WatershedTool::~WatershedTool()
	{
		// The computer, the last member, is destroyed first: its worker is joined before the
		// members its handlers use go.
		disable();
	}

	Eigen::Vector3i WatershedTool::frameSize() const
	{
		const SharedImage* frame = m_image.get(-1);
		return frame ? frame->descriptor().dimensions() : Eigen::Vector3i::Zero();
	}

	void WatershedTool::updateViews() const
	{
		if (m_views.isValid())
			m_views.update();
	}

	void WatershedTool::enable()
	{
		// Views are given a plain pointer to the overlay, so the guard keeps it from being added
		// twice, and disable() has to take it out again before the tool goes.
		if (m_enabled)
			return;
		for (int i = 0; i < m_views.number2DViews(); ++i)
			if (GlView* view = m_views.view2D(i).view())
				view->addObject(m_overlay.get());
		for (int i = 0; i < m_views.numberSliceViews(); ++i)
			if (GlView* view = m_views.viewSlice(i).view())
				view->addObject(m_overlay.get());
		m_enabled = true;
		if (m_show3D && m_result)
			setPreviewIn3DViews(true);
		updateViews();
	}

	void WatershedTool::disable()
	{
		if (!m_enabled)
			return;
		for (int i = 0; i < m_views.number2DViews(); ++i)
			if (GlView* view = m_views.view2D(i).view())
				view->removeObject(m_overlay.get());
		for (int i = 0; i < m_views.numberSliceViews(); ++i)
			if (GlView* view = m_views.viewSlice(i).view())
				view->removeObject(m_overlay.get());
		if (m_show3D && m_result)
			setPreviewIn3DViews(false);
		m_enabled = false;
		updateViews();
	}

	void WatershedTool::setPreviewIn3DViews(bool add)
	{
		for (int i = 0; i < m_views.number3DViews(); ++i)
		{
			GUI::View* view = m_views.view3D(i).hostView();
			if (!view)
				continue;
			// The view's list is fetched, changed and set as a whole, so other data shown there
			// stays visible.
			DataList visible = view->visibleData();
			if (add)
				visible.add(m_previewSet.get());
			else
				visible.remove(m_previewSet.get());
			view->setVisibleData(visible);
		}
	}

	void WatershedTool::setPreviewLightnessShift(float shift)
	{
		m_lightnessShift = shift;
		recomputePreviewColors();
	}

	void WatershedTool::setPreviewOpacity(float opacity)
	{
		m_opacity = opacity;
		// 3D views take the opacity from the preview set's display options, while the slice
		// overlay asks the tool for it at each draw.
		m_previewSet->components().getOrCreate<DisplayOptions3d>().setAlpha(opacity);
		updateViews();
	}

	void WatershedTool::setShow3DPreview(bool show)
	{
		if (show == m_show3D)
			return;
		m_show3D = show;
		if (m_enabled && m_result)
			setPreviewIn3DViews(show);
	}

	void WatershedTool::setMask(ExplicitMask* mask)
	{
		// The old mask goes in any case: null or an incompatible mask leaves the tool without one.
		m_mask = nullptr;
		const SharedImage* frame = m_image.get(-1);
		if (mask && frame && mask->isCompatible(*frame))
			m_mask = mask;
	}

	// Needs a mask to be set; callers test m_mask first. The size is compared anew because the
	// focused frame may have changed since setMask() accepted the mask.
	bool WatershedTool::maskFits(const Eigen::Vector3i& frameSize, const char* action) const
	{
		const Eigen::Vector3i maskSize = m_mask->maskImageTyped().descriptor().dimensions();
		if (maskSize == frameSize)
			return true;
		QV_LOG(Log::Error, "",
			   text("The watershed mask (", gridSizeText(maskSize), ") does not fit label frame ", m_labels.focusedIndex(),
					" (", gridSizeText(frameSize), "): nothing is ", action));
		return false;
	}

	bool WatershedTool::cropRegionFits(const Eigen::Vector3i& frameSize) const
	{
		// The region must hold at least one voxel and end inside the frame. In a frame 100 wide,
		// offset 60 with size 40 just fits, while size 50 would end at 110 and is refused.
		if ((m_cropSize.array() >= 1).all() && (m_cropOffset.array() >= 0).all() &&
			((m_cropOffset + m_cropSize).array() <= frameSize.array()).all())
			return true;
		QV_LOG(Log::Error, "",
			   text("The watershed crop region (", gridSizeText(m_cropSize), " at ", m_cropOffset.x(), ",", m_cropOffset.y(),
					",", m_cropOffset.z(), ") does not fit image frame ", m_image.focusedIndex(), " (", gridSizeText(frameSize),
					"): nothing is flooded"));
		return false;
	}

	void WatershedTool::setLocking(unsigned char label, bool locked)
	{
		// Background seeds turn into 0 in the result, so they share the lock of label 0.
		m_locks[label] = locked;
		if (label == 0)
			m_locks[BackgroundSeed] = locked;
	}

	std::array<bool, 256> WatershedTool::effectiveLocks() const
	{
		std::array<bool, 256> locks = m_locks;
		for (int label = FirstReservedLabel; label <= 255; ++label)
			locks[size_t(label)] = true;
		return locks;
	}

	void WatershedTool::setCropRegion(Eigen::Vector3i size, Eigen::Vector3i offset)
	{
		if (size == m_cropSize && offset == m_cropOffset)
			return;
		m_cropSize = size;
		m_cropOffset = offset;
		// From now on the region no longer follows the frame size, and a frame it does not fit is
		// refused.
		m_cropSetByUser = true;
		markInputOutdated();
	}

	void WatershedTool::setROI(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		// The input need not be rebuilt for this: the box is handed to the computer at each start.
		// It is applied to the images as cropped, so its coordinates count from the crop region's
		// corner.
		m_boxLower = lower;
		m_boxUpper = upper;
	}

	void WatershedTool::setInputSmoothing(int size)
	{
		if (size == m_smoothing)
			return;
		m_smoothing = size;
		markInputOutdated();
	}

	void WatershedTool::setUseWindowLevel(bool use)
	{
		if (use == m_useWindowLevel)
			return;
		m_useWindowLevel = use;
		markInputOutdated();
	}

	// Returns 0 when background and object seeds are both present, 1 for background only, 2 for
	// objects only and 3 for none. The scan stops as soon as both kinds have been seen.
	int WatershedTool::checkSeeds(const Image8& seeds)
	{
		bool background = false, object = false;
		const unsigned char* v = seeds.pointer();
		const size_t n = seeds.elementCount();
		for (size_t i = 0; i < n && !(background && object); ++i)
		{
			background |= v[i] == BackgroundSeed;
			object |= v[i] != 0 && v[i] != BackgroundSeed;
		}
		if (background && object)
			return 0;
		if (background)
			return 1;
		return object ? 2 : 3;
	}

	int WatershedTool::smoothingKernelSize(double t)
	{
		// Setting the lowest bit makes the truncated size odd, so the box has a centre voxel: 4.8
		// gives 5, 6.0 gives 7, and 1.5 gives 1, which is raised to the minimum of 3.
		return std::max(3, int(std::trunc(t)) | 1);
	}

	void WatershedTool::startComputation()
	{
		{
			// From here on a pass of an earlier start that still ends with a result (its last
			// cancel check already passed) is not parked; one parked before is dropped below.
			std::lock_guard lock(m_mutex);
			++m_generation;
		}
		discardResult();
		// Comes before the functions are replaced: it withdraws a start the worker has not taken
		// yet, which could otherwise run with the new source and the old seeds. A pass already
		// running works on functions it took at its start, so there is no need to wait for it.
		m_computer.cancel(false);
		refreshInputOutput();
		m_computer.setROI(m_boxLower, m_boxUpper);
		m_computer.start(false);
	}

	bool WatershedTool::abortComputation(bool wait)
	{
		return m_computer.cancel(wait);
	}

	bool WatershedTool::isIdle() const
	{
		// The state changes when the worker takes the request, so a start that is still pending
		// reads as idle.
		return m_computer.state() == WatershedComputer::Idle;
	}

	void WatershedTool::refreshInputOutput()
	{
		const Eigen::Vector3i dims = frameSize();
		// A region the user never set is the whole of the frame flooded now, which may be another
		// frame, of another size, than the one focused when the tool was made.
		if (!m_cropSetByUser && !(m_cropSize == dims && m_cropOffset.isZero()))
		{
			m_cropSize = dims;
			m_cropOffset = Eigen::Vector3i::Zero();
			markInputOutdated();
		}
		// A region the user set is never clipped: one that does not fit the frame is refused.
		const bool cropFits = !m_cropSetByUser || cropRegionFits(dims);
		const bool crop = !(m_cropOffset.isZero() && m_cropSize == dims);
		const Eigen::Vector3i cropSize = m_cropSize, cropOffset = m_cropOffset;

		if (!m_inputUpToDate)
		{
			// The computer uses up the source function in one pass but keeps the image it made.
			// With the flag set, no new function is handed over and later passes flood that kept
			// image, skipping quantising and smoothing.
			m_inputUpToDate = true;
			// Without the display window, true values up to 0 become 0 and values from 1 on become
			// 255.
			double window = 1.0, level = 0.5;
			if (m_useWindowLevel)
			{
				const auto& display = LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(m_image);
				window = display.window();
				level = display.level();
			}
			// The worker floods a snapshot taken here: the live frame may change (or be brought
			// back from the GPU) on the GUI thread while the worker runs.
			const MemImage* frame = m_image.mem(-1);
			std::shared_ptr<const MemImage> snapshot = frame ? frame->clone() : nullptr;
			const int smoothing = m_smoothing;
			// Runs on the worker and captures values only, so later changes to the tool's settings
			// do not reach a pass under way. Cropping comes before smoothing, which then only has
			// to work on the region. A null source ends the pass with NoSource.
			m_computer.setSourceFunc([snapshot, window, level, crop, cropSize, cropOffset, smoothing](Progress*) {
				std::unique_ptr<Image8> source = snapshot ? Watershed::quantizeAndBakeWindowLevel(*snapshot, window, level) : nullptr;
				if (source && crop)
					source = watershedToolCrop(*source, cropSize, cropOffset);
				if (source && smoothing > 0)
				{
					const Eigen::Vector3d s = source->spacing();
					const bool slice = source->descriptor().slices <= 1;
					// Scaling by mean spacing over axis spacing gives the filter a similar
					// physical extent on each axis. With spacing 0.5, 0.5, 2 and smoothing 3 the
					// mean is 1: x and y get 6, made 7, and z gets 1.5, raised to 3. A single
					// slice averages x and y only and keeps a z size of 1.
					const double m = slice ? (s.x() + s.y()) / 2.0 : s.sum() / 3.0;
					source = watershedToolTyped(Filters::boxFilter3d(
						*source, smoothingKernelSize(m / s.x() * smoothing), smoothingKernelSize(m / s.y() * smoothing),
						slice ? 1 : smoothingKernelSize(m / s.z() * smoothing)));
				}
				return source;
			});
			m_computer.setPostProcess([this, crop, cropSize, cropOffset, dims](std::unique_ptr<Image8>& result) {
				unsigned char* v = result->pointer();
				std::replace(v, v + result->elementCount(), BackgroundSeed, static_cast<unsigned char>(0));
				// Pads the region back to frame size so that preview and label frame share voxel
				// indices. For a frame 100 wide with offset 20 and size 50, that is 20 voxels
				// before and 30 after.
				if (crop)
				{
					// Outside the worked region the preview is empty; applyResult leaves it alone.
					result = watershedToolTyped(ImageProcessing::createPadded(*result, ImageProcessing::Zero, cropOffset,
																			 dims - (cropOffset + cropSize), true));
				}
				if (m_passEndHook)
					m_passEndHook();
				return result != nullptr;
			});
		}

		// Seeds are taken anew at each start, even when the source is reused, because labels,
		// locks and mask can change without marking the input outdated. Null seeds are how a
		// refusal travels: the pass then ends without a result and is reported as Failed.
		const auto* labelFrame = dynamic_cast<const Image8*>(m_labels.mem(-1));
		std::shared_ptr<const Image8> seeds = labelFrame ? std::shared_ptr<const Image8>(labelFrame->clone()) : nullptr;
		std::shared_ptr<const Image8> mask;
		if (!cropFits)
			seeds.reset();
		else if (m_mask)
		{
			// The mask was set for the frame focused then: the frame flooded now may be another
			// one, of another size, which the mask does not describe.
			if (!labelFrame || !maskFits(labelFrame->descriptor().dimensions(), "flooded"))
				seeds.reset();
			else
				mask = m_mask->maskImageTyped().clone();
		}
		// A user's objects of the reserved labels would be taken for the flood's own marks: they
		// are no seeds, as if locked.
		const std::array<bool, 256> locks = effectiveLocks();
		// Records what this flood is computed from. It travels with the pass through m_workerInfo,
		// m_tempInfo and m_resultInfo to applyResult(), which compares it with the label frame of
		// that moment. The seeds here are the whole label frame, before cropping and locks.
		PassInfo info{m_generation, m_labels.focusedIndex(), labelFrame ? labelFrame->descriptor().dimensions() : Eigen::Vector3i::Zero(),
					  crop ? cropSize : dims, crop ? cropOffset : Eigen::Vector3i::Zero(), seeds, locks, mask};
		m_computer.setSeedsFunc([this, seeds, crop, cropSize, cropOffset, locks, mask, info](Progress*) {
			// Set when the pass asks for its seeds, on the thread that later runs onFinished(), so
			// it describes the pass that is ending there.
			m_workerInfo = info;
			std::unique_ptr<Image8> out;
			if (!seeds)
				return out;
			out = crop ? watershedToolCrop(*seeds, cropSize, cropOffset) : seeds->clone();
			if (!out)
				return out;
			// The voxel value indexes the lock table. Locked labels become unlabelled here, so
			// other labels can flood over their voxels; applyResult() is what keeps them in the
			// label frame.
			for (unsigned char& v : std::span(out->pointer(), out->elementCount()))
				if (locks[v])
					v = 0;
			if (mask)
			{
				// The mask covers the whole frame and the seeds only the region, so the offset is
				// added: x = 5 in a region starting at 20 reads mask voxel 25. A mask value of 0
				// excludes the voxel.
				const Eigen::Vector3i d = out->descriptor().dimensions();
				const Eigen::Vector3i o = crop ? cropOffset : Eigen::Vector3i::Zero();
				for (int z = 0; z < d.z(); ++z)
					for (int y = 0; y < d.y(); ++y)
						for (int x = 0; x < d.x(); ++x)
							if (mask->at(x + o.x(), y + o.y(), z + o.z()) == 0)
								out->at(x, y, z) = 0;
			}
			return out;
		});
	}

	// Turns the computer's stop reasons into the tool's own. Check codes are those of
	// checkSeeds(): 2 means no background seeds, 1 and 3 mean no object seeds. Missing or refused
	// input, exceptions and a failed post-process all end as Failed.
	void WatershedTool::onFinished(WatershedComputer::StopReason reason, int code)
	{
		if (reason == WatershedComputer::Finished)
		{
			// The computer is already idle when it emits this signal, so the call does not wait.
			// The next pass cannot replace the result first, because the same worker would have to
			// run it.
			std::unique_ptr<Image8> result = m_computer.getResult(false);
			bool latest = false, parked = false;
			{
				// Comparing and parking share one lock. A start that raises the generation before
				// this makes the result stale; one that raises it after finds the result parked
				// and drops it in discardResult().
				std::lock_guard lock(m_mutex);
				latest = m_workerInfo.generation == m_generation;
				if (latest && result)
				{
					m_tempResult = std::move(result);
					m_tempInfo = m_workerInfo;
					parked = true;
				}
			}
			// A result computed before the latest start is never shown or applied.
			if (!latest)
			{
				finished.emitSignal(Canceled);
				return;
			}
			// The repaint is queued to the GUI thread; it does nothing once the tool is gone.
			if (parked && m_views.isValid())
				QtHelpers::runOnMainThread([this, alive = std::weak_ptr<int>(m_alive)] {
					if (alive.lock())
						updateViews();
				});
			finished.emitSignal(ResultReady);
		}
		else if (reason == WatershedComputer::CheckFailed && code == 2)
			finished.emitSignal(NoBackgroundSeeds);
		else if (reason == WatershedComputer::CheckFailed && (code == 1 || code == 3))
			finished.emitSignal(NoObjectSeeds);
		else if (reason == WatershedComputer::Canceled)
			finished.emitSignal(Canceled);
		else
			finished.emitSignal(Failed);
	}

	// Completes the hand-over begun in onFinished(). It changes the preview set and the views, so
	// it belongs on the GUI thread; without a parked result it does nothing and is cheap to call
	// first.
	void WatershedTool::moveTempToResult()
	{
		std::unique_ptr<Image8> temp;
		PassInfo info;
		{
			// The lock covers only the exchange with the worker, and the image and its pass info
			// are taken together so that they always match.
			std::lock_guard lock(m_mutex);
			temp = std::move(m_tempResult);
			info = m_tempInfo;
		}
		if (!temp)
			return;
		// The preview set holds one frame at most: the previous result goes before the new one is
		// added.
		m_previewSet->clear();
		m_result = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(temp)));
		m_resultInfo = info;
		m_previewSet->add(m_result);
		m_previewSet->setModality(Data::LABEL);
		m_previewSet->setMatrix(m_labels.matrix());
		if (m_views.isValid() && m_enabled && m_show3D)
			setPreviewIn3DViews(true);
	}

	std::shared_ptr<SharedImage> WatershedTool::resultImage()
	{
		moveTempToResult();
		return m_result;
	}

	void WatershedTool::discardResult()
	{
		// Takes over a parked result first, so that it is dropped too and cannot turn up at the
		// next repaint.
		moveTempToResult();
		if (!m_result)
			return;
		if (m_views.isValid() && m_enabled && m_show3D)
			setPreviewIn3DViews(false);
		m_result.reset();
		m_previewSet->clear();
		updateViews();
	}

	bool WatershedTool::applyResult()
	{
		moveTempToResult();
		if (!m_result)
			return false;
		SharedImage* labelFrame = m_labels.get(-1);
		auto* labels = labelFrame ? dynamic_cast<Image8*>(labelFrame->mem()) : nullptr;
		auto* result = dynamic_cast<Image8*>(m_result->mem());
		const PassInfo info = m_resultInfo;
		const Image8* start = info.labelsAtStart.get();
		// Image, labels and start snapshot are indexed with the same x, y, z below, so all three
		// must have the size recorded at the start, and the same frame must still be focused.
		if (!labels || !result || !start || m_labels.focusedIndex() != info.frame ||
			labels->descriptor().dimensions() != info.frameSize || result->descriptor().dimensions() != info.frameSize ||
			start->descriptor().dimensions() != info.frameSize)
		{
			QV_LOG(Log::Error, "", "The watershed result was computed for another label frame; it is not applied");
			discardResult();
			return false;
		}
		// A frame the host put in the place of the flooded one keeps its voxels when it is not on
		// the image's grid (another spacing or pose, the same size): the result's voxels are not its.
		if (const SharedImage* imageFrame = m_image.get(info.frame < m_image.size() ? info.frame : -1))
			if (const std::string why = gridMismatch(*imageFrame, *labelFrame); !why.empty())
			{
				QV_LOG(Log::Error, "",
					   "The label frame is not on the image's grid (" + why + "); the watershed result is not applied");
				discardResult();
				return false;
			}
		// Unlike the mismatches above, this keeps the result: it can still be applied once a
		// fitting mask is set or the mask is removed.
		if (m_mask && !maskFits(info.frameSize, "applied"))
			return false;
		// A label locked at the start was no seed: the flood ran over its voxels, so the result
		// holds nothing for them even when the label was unlocked since.
		std::array<bool, 256> locks = effectiveLocks();
		for (size_t label = 0; label < locks.size(); ++label)
			locks[label] = locks[label] || info.locksAtStart[label];
		// Nor was any voxel outside the start's mask a seed: a mask taken away or changed since
		// leaves them too.
		const Image8* mask = m_mask ? &m_mask->maskImageTyped() : nullptr;
		const Image8* maskAtStart = info.maskAtStart.get();
		const Eigen::Vector3i lo = info.cropOffset, hi = info.cropOffset + info.cropSize;
		// Voxels another tool (or its undo) changed after the start hold the user's latest work:
		// the result, computed from the older map, does not take them back.
		size_t changedSinceStart = 0;
		for (int z = lo.z(); z < hi.z(); ++z)
			for (int y = lo.y(); y < hi.y(); ++y)
				for (int x = lo.x(); x < hi.x(); ++x)
				{
					// A voxel is written only if it still holds its value from the start and
					// neither its label nor a mask bars it. Started at 0, now 5 and flooded to 3,
					// it stays 5; still 0, it becomes 3, unless label 0 is locked.
					unsigned char& l = labels->at(x, y, z);
					if (l != start->at(x, y, z))
					{
						++changedSinceStart;
						continue;
					}
					if (locks[l] || (mask && mask->at(x, y, z) == 0) || (maskAtStart && maskAtStart->at(x, y, z) == 0))
						continue;
					l = result->at(x, y, z);
				}
		if (changedSinceStart > 0)
			QV_LOG(Log::Info, "",
				   text("The watershed result leaves ", std::to_string(changedSinceStart),
						" voxels of the label frame as they are: they changed after the flood started"));
		// The voxels were written directly in host memory, so the shared image has to be told that
		// they changed.
		labelFrame->setDirtyMem();
		discardResult();
		return true;
	}

	// Writes into the label map itself: each voxel that is nonzero in `background` becomes a
	// background seed, replacing any label it had. Equal descriptors let one linear index serve
	// both frames. Refused while a pass is running.
	bool WatershedTool::setBackgroundSeeds(SharedImageSet& background, Progress* progress)
	{
		const SharedImage* backgroundFrame = background.get(-1);
		const SharedImage* labelFrame = m_labels.get(-1);
		if (!backgroundFrame || !labelFrame || !(backgroundFrame->descriptor() == labelFrame->descriptor()) ||
			isCompatibleLabelMap(m_image, background, false) != 0)
		{
			QV_LOG(Log::Error, "", "Cannot set background seeds from incompatible label map");
			return false;
		}
		if (m_computer.state() != WatershedComputer::Idle)
			return false;
		Progress::Task busy(progress, 0, "Converting Background Seeds...");
		auto* labels = dynamic_cast<Image8*>(m_labels.mem(-1));
		const MemImage* seeds = background.mem(-1);
		if (!labels || !seeds)
			return false;
		for (size_t i = 0; i < labels->elementCount(); ++i)
			if (seeds->valueAt(i) != 0.0)
				labels->pointer()[i] = BackgroundSeed;
		m_labels.get(-1)->setDirtyMem();
		return true;
	}

	bool WatershedTool::removeSeedsFromLabelMap(int frame)
	{
		SharedImage* labelFrame = m_labels.get(frame);
		auto* labels = labelFrame ? dynamic_cast<Image8*>(labelFrame->mem()) : nullptr;
		if (!labels)
			return false;
		bool changed = false;
		for (unsigned char& v : std::span(labels->pointer(), labels->elementCount()))
			if (v == BackgroundSeed)
			{
				v = 0;
				changed = true;
			}
		// An untouched frame is not marked as changed, and the return value tells the caller
		// whether there was anything to remove.
		if (changed)
			labelFrame->setDirtyMem();
		return changed;
	}

	// Gives the preview the label map's colours, shifted in lightness so that the two can be told
	// apart. It runs again whenever the label configuration changes.
	void WatershedTool::recomputePreviewColors()
	{
		std::map<int, LabelDataComponent::LabelConfig> configs =
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(m_labels).labelConfigs();
		// A label map without a configuration still gets a visible preview.
		if (configs.empty())
			for (int v = 1; v < BackgroundSeed; ++v)
				configs[v] = LabelDataComponent::defaultLabelConfig(v);
		for (auto& [value, config] : configs)
		{
			const Eigen::Vector3d hsv = Math::RGBtoHSV(config.color.head<3>());
			const double h = hsv[0], s = hsv[1], v = hsv[2];
			// Converts HSV to HSL, shifts the lightness and converts back, keeping hue and HSL
			// saturation. Pure red (s = 1, v = 1) has l = 0.5 and sl = 1; a shift of 0.2 gives l2
			// = 0.7, m2 = 0.3, v2 = 1 and s2 = 0.6, a lighter red. The zero tests avoid dividing
			// by zero for black and white.
			const double l = v * (1.0 - s / 2.0);
			const double m = std::min(1.0 - l, l);
			const double sl = m == 0.0 ? 0.0 : (v - l) / m;
			const double l2 = std::min(l + double(m_lightnessShift), 1.0);
			const double m2 = std::min(1.0 - l2, l2);
			const double v2 = sl * m2 + l2;
			const double s2 = v2 == 0.0 ? 0.0 : 2.0 - 2.0 * l2 / v2;
			config.color.head<3>() = Math::HSVtoRGB(Eigen::Vector3d(h, s2, v2));
		}
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*m_previewSet).setLabelConfigs(configs);
		updateViews();
	}
}
