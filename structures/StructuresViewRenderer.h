#pragma once
// Draws the structures of one StructuresView in the host's display: per label map a filled and an
// outlined overlay in the 2D or slice views, coloured from the label map's LabelDataComponent; in
// the 3D view either the label map's volume rendering or, in mesh mode, one surface mesh per
// structure, computed in the background by AsyncMeshFromStructure. GUI thread only.

#include "sdk/core/Signal.h"
#include "sdk/core/ThreadPool.h"
#include "sdk/core/Utils.h"
#include "sdk/lib/geometry/Mesh.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	class DisplayWidgetMulti;
	class GlIsolineRenderer;
	class GlLabelRenderer;
	class GlMesh;
	class GlVolumeView;
	class LinkPose;
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	class Structure;
	class StructuresView;

	class StructuresViewRenderer : public SignalReceiver, public Utils::NotCopyable
	{
	public:
		/// Meshes structures on a pool of its own: at most one job per structure in flight, changes
		/// that arrive meanwhile folded into one re-run. Results reach the GUI thread before
		/// `meshReady` is emitted there.
		class AsyncMeshFromStructure : public SignalReceiver
		{
		public:
			AsyncMeshFromStructure();
			/// Stops (as `join`), then lets queued notifications run and find it stopped.
			~AsyncMeshFromStructure() override;

			/// A mesh was requested for the structure (emitted on the requesting thread).
			LockedSignal<const Structure*> meshComputationStarted;
			/// A result was stored for the structure (emitted on the GUI thread).
			LockedSignal<const Structure*> meshReady;

			/// No new jobs from now on; queued jobs are dropped, running ones finished.
			void join();
			/// Registers the structure, follows its label map's focused frame and starts a job.
			void addStructure(const Structure* structure);
			void removeStructure(const Structure* structure);
			/// Starts a job unless one runs for the structure (then a re-run is noted).
			void computeMesh(const Structure* structure);
			void onLabelMapChanged(const Structure* structure);
			/// The last result for the structure; null before, on failure or when unknown.
			std::shared_ptr<const Mesh> getMesh(const Structure* structure) const;
			/// Whether the structure is registered and a job for it is in flight.
			bool isComputing(const Structure* structure) const;

			/// Workers: max(1, min(hardwareThreads − 2, 8)).
			static int poolSize(int hardwareThreads);
			/// Called on the worker at the start of every job (tests use it to hold jobs back).
			void setJobObserver(std::function<void(const Structure*)> observer);
			/// Jobs started so far.
			int jobCount() const { return m_jobCount.load(); }

			/// For the end of the process (`exit` with the mesher alive): no job starts from now on
			/// and the running ones are waited for, but for one running on the calling thread, so
			/// that none still works while the process's static objects are destroyed.
			void stopForExit();

		private:
			struct MeshInfo
			{
				std::vector<std::shared_ptr<SignalConnection>> connections;
				std::shared_ptr<const Mesh> mesh;
				bool pending = false;
				bool computing = false;
				/// Tells this registration apart from an earlier one of a structure at the same address.
				std::uint64_t generation = 0;
			};

			void onJobFinished(const Structure* structure, std::uint64_t generation, std::shared_ptr<const Mesh> mesh);
			void onMeshReady(const Structure* structure, std::uint64_t generation);

			Threading::ThreadPool m_pool;
			mutable std::recursive_mutex m_lock;
			std::map<const Structure*, MeshInfo> m_table;
			bool m_stopped = false;
			std::uint64_t m_nextGeneration = 1;
			std::function<void(const Structure*)> m_jobObserver;
			std::atomic<int> m_jobCount{0};
			/// Jobs between their start and the end of their completion, and whether the process ends.
			std::mutex m_jobsLock;
			std::condition_variable m_jobsDone;
			int m_runningJobs = 0;
			bool m_exiting = false;
			/// Queued GUI-thread calls hold a weak reference: they do nothing once the mesher is gone.
			std::shared_ptr<AsyncMeshFromStructure*> m_alive;
		};

		struct PerLabelMapRenderer
		{
			std::unique_ptr<GlLabelRenderer> fill;
			std::unique_ptr<GlIsolineRenderer> outline;
		};

		struct PerStructureRenderer
		{
			const SharedImageSet* labelMap = nullptr;
			std::shared_ptr<const Mesh> mesh;
			std::unique_ptr<GlMesh> meshObject;
			std::unique_ptr<LinkPose> poseLink;
		};

		explicit StructuresViewRenderer(DisplayWidgetMulti& display);
		~StructuresViewRenderer() override;

		void setStructuresView(StructuresView* view);
		StructuresView* structuresView() const { return m_view; }

		double labelRendererOpacity() const { return m_opacity; }
		void setLabelRendererOpacity(double opacity);
		double lineThicknessPx() const { return m_thickness; }
		void setLineThicknessPx(double thickness);
		bool usesMeshBasedVisualization() const { return m_meshMode; }
		void setUseMeshBasedVisualization(bool on);

		/// Puts the label maps that need it into the 3D view's volume rendering and takes the
		/// others out.
		void updateViews();

		void onStructureAdded(Structure* structure);
		void onStructureDeleted(Structure* structure);
		void onStructureChanged(Structure* structure);
		void onMeshComputationStarted(const Structure* structure);
		void onMeshReady(const Structure* structure);

		bool areAllMeshesReady(const SharedImageSet* labelMap) const;
		int getNumberOfStructuresSharedByLabelMap(const SharedImageSet* labelMap) const;

		const PerLabelMapRenderer* labelMapRenderer(const SharedImageSet* labelMap) const;
		const PerStructureRenderer* structureRenderer(const Structure* structure) const;
		AsyncMeshFromStructure* mesher() const { return m_mesher.get(); }

	private:
		GlVolumeView* volumeView() const;
		std::unique_ptr<GlMesh> makeMeshObject(const Structure& structure) const;

		struct Impl;
		std::unique_ptr<Impl> m_impl;
		std::unique_ptr<AsyncMeshFromStructure> m_mesher;
		DisplayWidgetMulti& m_display;
		StructuresView* m_view = nullptr;
		std::unordered_map<const Structure*, PerStructureRenderer> m_structures;
		std::unordered_map<const SharedImageSet*, PerLabelMapRenderer> m_labelMaps;
		double m_opacity = 0.5;
		double m_thickness = 2.0;
		bool m_meshMode = false;
		bool m_updating = false;
	};
}
