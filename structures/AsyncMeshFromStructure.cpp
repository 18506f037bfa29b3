#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/Structure.h"
#include "structures/StructureMesher.h"
#include "structures/StructuresViewRenderer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

namespace Quorvane::Seg
{
	using Mesher = StructuresViewRenderer::AsyncMeshFromStructure;

	namespace
	{
		/// The meshers alive in the process. Never destroyed: the process's end reads it.
		struct LiveMeshers
		{
			std::mutex lock;
			std::set<Mesher*> meshers;
		};

		LiveMeshers& liveMeshers()
		{
			static LiveMeshers* live = new LiveMeshers;
			return *live;
		}

		void stopLiveMeshers()
		{
			LiveMeshers& live = liveMeshers();
			std::lock_guard lock(live.lock);
			for (Mesher* mesher : live.meshers)
				mesher->stopForExit();
		}

		/// Exit handlers run newest first, interleaved with the destruction of static objects: a
		/// handler added once a job has finished runs before the destruction of what the jobs
		/// made static on their way (and one added with the first mesher covers an end before).
		void stopLiveMeshersAtExit(std::once_flag& once)
		{
			std::call_once(once, [] { std::atexit(stopLiveMeshers); });
		}

		std::once_flag exitHandlerOfFirstMesher, exitHandlerOfFirstJob;

		/// The mesher whose job or completion runs on this thread.
		thread_local const Mesher* jobOfThisThread = nullptr;
	}

	int Mesher::poolSize(int hardwareThreads)
	{
		return std::max(1, std::min(hardwareThreads - 2, 8));
	}

	Mesher::AsyncMeshFromStructure()
		: m_pool(poolSize(int(std::thread::hardware_concurrency())))
		, m_alive(std::make_shared<AsyncMeshFromStructure*>(this))
	{
		stopLiveMeshersAtExit(exitHandlerOfFirstMesher);
		LiveMeshers& live = liveMeshers();
		std::lock_guard lock(live.lock);
		live.meshers.insert(this);
	}

	Mesher::~AsyncMeshFromStructure()
	{
		{
			LiveMeshers& live = liveMeshers();
			std::lock_guard lock(live.lock);
			live.meshers.erase(this);
		}
		join();
		// Notifications already queued for the GUI thread run now and find the mesher stopped.
		if (QCoreApplication::instance())
			QCoreApplication::processEvents();
		m_alive.reset();
		std::lock_guard lock(m_lock);
		for (auto& [structure, info] : m_table)
			for (auto& connection : info.connections)
				if (connection)
					connection->disconnect();
		m_table.clear();
	}

	void Mesher::join()
	{
		{
			std::lock_guard lock(m_lock);
			m_stopped = true;
		}
		m_pool.join();
	}

	void Mesher::stopForExit()
	{
		{
			std::lock_guard lock(m_lock);
			m_stopped = true;
		}
		std::unique_lock jobs(m_jobsLock);
		m_exiting = true;
		const int own = jobOfThisThread == this ? 1 : 0;
		m_jobsDone.wait(jobs, [&] { return m_runningJobs <= own; });
	}

	void Mesher::setJobObserver(std::function<void(const Structure*)> observer)
	{
		std::lock_guard lock(m_lock);
		m_jobObserver = std::move(observer);
	}

	void Mesher::addStructure(const Structure* structure)
	{
		if (!structure)
			return;
		{
			std::lock_guard lock(m_lock);
			if (m_table.count(structure))
				return;
			MeshInfo& info = m_table[structure];
			info.generation = m_nextGeneration++;
			if (SharedImage* frame = structure->labelMap()->get(-1))
				info.connections.push_back(frame->contentChanged.connect(
					this, [this, structure](const SharedImage*) { onLabelMapChanged(structure); }));
		}
		computeMesh(structure);
	}

	void Mesher::removeStructure(const Structure* structure)
	{
		std::lock_guard lock(m_lock);
		auto it = m_table.find(structure);
		if (it == m_table.end())
			return;
		for (auto& connection : it->second.connections)
			if (connection)
				connection->disconnect();
		m_table.erase(it);
	}

	void Mesher::onLabelMapChanged(const Structure* structure)
	{
		{
			std::lock_guard lock(m_lock);
			auto it = m_table.find(structure);
			if (m_stopped || it == m_table.end())
				return;
			it->second.pending = true;
		}
		computeMesh(structure);
	}

	void Mesher::computeMesh(const Structure* structure)
	{
		meshComputationStarted.emitSignal(structure);
		std::shared_ptr<TypedImage<std::uint8_t>> mask;
		Eigen::Matrix4d matrix;
		std::uint64_t generation = 0;
		std::function<void(const Structure*)> observer;
		{
			std::lock_guard lock(m_lock);
			auto it = m_table.find(structure);
			if (it == m_table.end() || it->second.computing || m_stopped)
				return;
			MeshInfo& info = it->second;
			info.computing = true;
			info.pending = false;
			matrix = structure->labelMap()->matrix();
			generation = info.generation;
			observer = m_jobObserver;
		}
		// The mask is made here, on the GUI thread, so the job never touches the label map. It is
		// made outside the lock, which the jobs' completions take: a process that ends while the
		// mask is made (its OpenMP runtime may end it) then still sees its jobs finish.
		const MemImage* frame = structure->labelMap()->mem(-1);
		mask = frame ? StructureMesher::createMask(*frame, structure->labelValue()) : nullptr;
		if (!mask)
		{
			// Nothing to mesh: the structure has no mesh, and a later change may try again.
			std::lock_guard lock(m_lock);
			if (auto it = m_table.find(structure); it != m_table.end() && it->second.generation == generation)
			{
				it->second.computing = false;
				it->second.mesh.reset();
			}
			return;
		}
		// Queued outside the lock: a pool that could start no worker runs the job and its
		// completion here, and the completion takes the lock.
		try
		{
			m_pool.enqueueSignaled(
				[this, structure, mask, matrix, observer]() -> std::shared_ptr<const Mesh> {
					jobOfThisThread = nullptr;
					// Counted until its completion has run; a job that starts while the process
					// ends does nothing.
					{
						std::lock_guard jobs(m_jobsLock);
						++m_runningJobs;
						if (m_exiting)
							return nullptr;
					}
					jobOfThisThread = this;
					m_jobCount.fetch_add(1);
					if (observer)
						observer(structure);
					const Timer stopwatch;
					const std::shared_ptr<const Mesh> mesh = StructureMesher::meshFromMask(mask, matrix);
					if (mesh)
						QV_LOG(Log::Info, "Seg.AsyncMeshFromStructure", "Mesh computation: " + stopwatch.passedTimeString());
					return mesh;
				},
				[this, structure, generation](std::shared_ptr<const Mesh> mesh) {
					struct JobEnd
					{
						Mesher& mesher;
						~JobEnd()
						{
							{
								std::lock_guard jobs(mesher.m_jobsLock);
								--mesher.m_runningJobs;
							}
							jobOfThisThread = nullptr;
							mesher.m_jobsDone.notify_all();
						}
					} end{*this};
					jobOfThisThread = this;
					onJobFinished(structure, generation, std::move(mesh));
					stopLiveMeshersAtExit(exitHandlerOfFirstJob);
				});
		}
		catch (const std::exception&)
		{
			std::lock_guard lock(m_lock);
			if (auto it = m_table.find(structure); it != m_table.end() && it->second.generation == generation)
				it->second.computing = false;
		}
	}

	void Mesher::onJobFinished(const Structure* structure, std::uint64_t generation, std::shared_ptr<const Mesh> mesh)
	{
		{
			std::lock_guard lock(m_lock);
			auto it = m_table.find(structure);
			if (it != m_table.end() && it->second.generation == generation)
				it->second.mesh = std::move(mesh);
		}
		onMeshReady(structure, generation);
	}

	void Mesher::onMeshReady(const Structure* structure, std::uint64_t generation)
	{
		std::lock_guard lock(m_lock);
		auto it = m_table.find(structure);
		if (m_stopped || it == m_table.end() || it->second.generation != generation)
			return;
		it->second.computing = false;
		std::weak_ptr<AsyncMeshFromStructure*> alive = m_alive;
		// The registration is checked again on the GUI thread: the structure may be gone by then.
		auto stillRegistered = [alive, structure, generation]() -> AsyncMeshFromStructure* {
			const auto self = alive.lock();
			if (!self)
				return nullptr;
			AsyncMeshFromStructure* mesher = *self;
			std::lock_guard guard(mesher->m_lock);
			auto entry = mesher->m_table.find(structure);
			if (mesher->m_stopped || entry == mesher->m_table.end() || entry->second.generation != generation)
				return nullptr;
			return mesher;
		};
		QtHelpers::runOnMainThread([stillRegistered, structure] {
			if (AsyncMeshFromStructure* mesher = stillRegistered())
				mesher->meshReady.emitSignal(structure);
		});
		QtHelpers::runOnMainThread([stillRegistered, structure] {
			AsyncMeshFromStructure* mesher = stillRegistered();
			if (!mesher)
				return;
			bool pending = false;
			{
				std::lock_guard guard(mesher->m_lock);
				pending = mesher->m_table[structure].pending;
			}
			if (pending)
				mesher->computeMesh(structure);
		});
	}

	std::shared_ptr<const Mesh> Mesher::getMesh(const Structure* structure) const
	{
		std::lock_guard lock(m_lock);
		auto it = m_table.find(structure);
		return it == m_table.end() ? nullptr : it->second.mesh;
	}

	bool Mesher::isComputing(const Structure* structure) const
	{
		std::lock_guard lock(m_lock);
		auto it = m_table.find(structure);
		return it != m_table.end() && it->second.computing;
	}
}
