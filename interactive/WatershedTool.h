#pragma once
// Interactive seeded watershed: the user paints object labels (1 to 252) and background seeds
// (253) into a label map shown over an image; `startComputation` floods them on the computer's
// worker thread and the result is previewed in the display's 2D and slice views (optionally as a
// label volume in the 3D views) until `applyResult` writes it into the label map or
// `discardResult` drops it. Background seeds and what they flood are 0 in every result.
// Labels 254 and 255 are the flood's working marks, never seeds: voxels holding them are left as
// they are, like those of a locked label. The label map may change while a result waits (other
// tools, their undo): `applyResult` writes only voxels that still hold what they held at the start.
//
// Threads: every public operation runs on the GUI thread; the tool's signals are emitted on the
// worker thread (`started` while the computer's mutex is held: its handlers must not call
// `startComputation`, `abortComputation`, `isIdle` or `setBackgroundSeeds`). A finished result is
// parked under the tool's mutex and taken by the GUI thread at the next repaint or result query.

#include "sdk/core/Signal.h"
#include "sdk/gl/DisplayWidgetMultiAdapter.h"
#include "sdk/lib/image/TypedImage.h"

#include "interactive/WatershedComputer.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Quorvane
{
	class ExplicitMask;
	class Progress;
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	class WatershedOverlay;

	class WatershedTool : public SignalReceiver
	{
	public:
		enum StopReason : int
		{
			ResultReady = 0,
			NoBackgroundSeeds = 1,
			NoObjectSeeds = 2,
			Canceled = 3,
			Failed = 4
		};

		static constexpr unsigned char BackgroundSeed = 253;
		/// The flood's working marks (queued and watershed voxels): never seeds, never written.
		static constexpr unsigned char FirstReservedLabel = 254;

		WatershedTool(const SharedImageSet& image, SharedImageSet& labels, DisplayWidgetMultiAdapter views);
		/// Takes the overlay out of the views and stops the worker (cancelling a running flood).
		~WatershedTool() override;
		WatershedTool(const WatershedTool&) = delete;
		WatershedTool& operator=(const WatershedTool&) = delete;

		void enable();
		void disable();
		bool isEnabled() const { return m_enabled; }

		void setPreviewLightnessShift(float shift);
		float previewLightnessShift() const { return m_lightnessShift; }
		void setPreviewOpacity(float opacity);
		float previewOpacity() const { return m_opacity; }
		void setShow3DPreview(bool show);
		bool show3DPreview() const { return m_show3D; }
		/// A mask (not owned) that limits seeds and result; one that does not fit the image's
		/// focused frame leaves the tool without a mask. A frame focused later that the mask does
		/// not fit is neither flooded (the start finishes as Failed) nor written by `applyResult`;
		/// both log an error naming the mask.
		void setMask(ExplicitMask* mask);
		ExplicitMask* mask() const { return m_mask; }
		/// Voxels of a locked label are neither seeds nor changed by `applyResult`. Locking 0
		/// locks the background seeds too.
		void setLocking(unsigned char label, bool locked);
		bool isLocked(unsigned char label) const { return m_locks[label]; }
		/// The block of the frame the flooding works on; outside it `applyResult` changes nothing.
		/// Until it is set the region is the whole of the frame focused at each start. A set region
		/// that does not lie inside the frame focused at a start is not clipped: the start finishes
		/// as Failed and logs an error naming the region and the frame.
		void setCropRegion(Eigen::Vector3i size, Eigen::Vector3i offset);
		/// Inclusive flooding box inside the worked region (equal corners: all of it).
		void setROI(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);
		/// Box smoothing of the source, in voxels of mean spacing; 0 = none.
		void setInputSmoothing(int size);
		/// Quantise with the image's display window and level (else window 1, level 0.5).
		void setUseWindowLevel(bool use);

		/// Drops the preview and (re)starts the flooding of the current seeds.
		void startComputation();
		bool abortComputation(bool wait);
		bool isIdle() const;

		/// The current preview frame (takes a parked result first); null without one.
		std::shared_ptr<SharedImage> resultImage();
		void discardResult();
		/// Writes the preview into the label frame it was computed for, leaving locked labels
		/// (locked now or at the start that computed it), 254 and 255, voxels outside the mask
		/// (set now or at that start),
		/// voxels outside the crop region and voxels changed since that start alone. False without a result, or when the label map's
		/// focused frame is no longer the one the result was computed for (other frame, other
		/// size): the result is then dropped.
		bool applyResult();
		/// Every voxel of the label map's focused frame that is non-zero in `background` becomes a
		/// background seed. False (nothing changed) for an incompatible map or while flooding.
		bool setBackgroundSeeds(SharedImageSet& background, Progress* progress);
		/// Clears the background seeds of a label frame; whether any were there.
		bool removeSeedsFromLabelMap(int frame);
		void recomputePreviewColors();

		const SharedImageSet& image() const { return m_image; }
		SharedImageSet& labels() const { return m_labels; }
		SharedImageSet& previewSet() const { return *m_previewSet; }
		WatershedOverlay& overlay() const { return *m_overlay; }
		DisplayWidgetMultiAdapter views() const { return m_views; }

		/// The seed check the computer runs: 0 background and object seeds, 1 background seeds
		/// only, 2 object seeds only, 3 no seeds.
		static int checkSeeds(const TypedImage<unsigned char>& seeds);
		/// Odd box size of at least 3 for a smoothing extent `t` in voxels.
		static int smoothingKernelSize(double t);

		// Emitted on the worker; locked, so that a receiver on the GUI thread can disconnect safely.
		LockedSignal<> started;
		LockedSignal<int, int> progress;
		LockedSignal<StopReason> finished;

		/// Takes a parked result into the preview (GUI thread; also run by the overlay's draw).
		void moveTempToResult();

		/// Runs on the worker at the end of every pass's post-process, when a cancel can no longer
		/// stop the pass: lets a test act in that window. Set it before `startComputation`.
		void setPassEndHook(std::function<void()> hook) { m_passEndHook = std::move(hook); }

	private:
		/// Which start, frame and region a pass worked on; travels with its result.
		struct PassInfo
		{
			unsigned generation = 0;
			int frame = -1;
			Eigen::Vector3i frameSize = Eigen::Vector3i::Zero();
			Eigen::Vector3i cropSize = Eigen::Vector3i::Zero();
			Eigen::Vector3i cropOffset = Eigen::Vector3i::Zero();
			/// The label frame as it was at the start: what `applyResult` may still overwrite.
			std::shared_ptr<const TypedImage<unsigned char>> labelsAtStart;
			/// The labels locked at the start: they were no seeds, so the flood ran over them.
			std::array<bool, 256> locksAtStart{};
			/// The mask of the start (null without one): outside it there were no seeds either.
			std::shared_ptr<const TypedImage<unsigned char>> maskAtStart;
		};

		void refreshInputOutput();
		/// The lock flags with the reserved labels locked too.
		std::array<bool, 256> effectiveLocks() const;
		/// Whether the mask has the size of the label frame to be `action` (flooded, applied);
		/// logs the refusal when not.
		bool maskFits(const Eigen::Vector3i& frameSize, const char* action) const;
		/// Whether the crop region lies inside a frame of `frameSize`; logs the refusal when not.
		bool cropRegionFits(const Eigen::Vector3i& frameSize) const;
		void onFinished(WatershedComputer::StopReason reason, int code);
		void markInputOutdated() { m_inputUpToDate = false; }
		void setPreviewIn3DViews(bool add);
		void updateViews() const;
		Eigen::Vector3i frameSize() const;

		DisplayWidgetMultiAdapter m_views;
		bool m_enabled = false;
		std::unique_ptr<WatershedOverlay> m_overlay;
		float m_lightnessShift = 0.3f;
		float m_opacity = 0.5f;
		bool m_show3D = false;
		const SharedImageSet& m_image;
		SharedImageSet& m_labels;
		ExplicitMask* m_mask = nullptr;
		std::mutex m_mutex;
		// Counts the starts; a pass's result is parked only while its start is the latest.
		// Written on the GUI thread under the mutex, read on the worker under it.
		unsigned m_generation = 0;
		std::unique_ptr<TypedImage<unsigned char>> m_tempResult;
		PassInfo m_tempInfo;
		std::shared_ptr<SharedImage> m_result;
		PassInfo m_resultInfo;
		std::unique_ptr<SharedImageSet> m_previewSet;
		std::array<bool, 256> m_locks{};
		bool m_useWindowLevel = true;
		Eigen::Vector3i m_cropSize = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
		// Until `setCropRegion` changes it, the region follows the frame flooded.
		bool m_cropSetByUser = false;
		// Cleared by the image's selection signal, which may come from any thread.
		std::atomic<bool> m_inputUpToDate{false};
		int m_smoothing = 0;
		Eigen::Vector3i m_boxLower = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_boxUpper = Eigen::Vector3i::Zero();
		// Written by the seeds function and read by the finishing handler, both on the worker.
		PassInfo m_workerInfo;
		// Expires with the tool: a repaint queued by the worker checks it on the GUI thread.
		std::shared_ptr<int> m_alive = std::make_shared<int>(0);
		std::function<void()> m_passEndHook;
		WatershedComputer m_computer;
	};
}
