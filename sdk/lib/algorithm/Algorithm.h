#pragma once
// Base of every algorithm. The host (or a panel, or another algorithm) creates one through its
// factory on a selection of data, configures it by key, runs it synchronously, reads the
// status (0 is success) and takes the results with `takeOutput`.

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/OwningDataList.h"

#include <string>

namespace Quorvane
{
	class Data;
	class Progress;

	class Algorithm : public Configurable, public SignalReceiver
	{
	public:
		/// Status codes shared by every algorithm. Algorithms may use further codes of their own
		/// from `Custom` on.
		enum Status : int
		{
			Unknown = -1,          ///< not computed yet; counts as success for synchronous callers
			Success = 0,
			Error = 1,             ///< a step failed
			InvalidInput = 2,      ///< the inputs do not suit the algorithm
			IncompleteInput = 3,   ///< something the computation needs is missing
			OutOfMemoryHost = 4,
			OutOfMemoryGpu = 5,
			UnsupportedGpu = 6,
			AbortedByUser = 7,
			Custom = 1000
		};

		/// What the factory stamps on an algorithm it created: the full id, the display name and
		/// the data it was created on.
		struct FactoryInfo
		{
			FactoryInfo() = default;
			FactoryInfo(std::string id, std::string name, DataList data)
				: id(std::move(id))
				, name(std::move(name))
				, data(std::move(data))
			{
			}
			std::string id;
			std::string name;
			DataList data;
		};

		Algorithm() = default;
		~Algorithm() override;

		/// Runs the algorithm on the calling thread and sets the status.
		virtual void compute() = 0;
		/// `compute` as a computation the user started (the host's run, a panel's button): its
		/// OpenMP teams take their size as `ThreadBudget` fits them. Algorithms running other
		/// algorithms call `compute`.
		void run();
		/// Hands the results over; the default hands over nothing.
		virtual OwningDataList takeOutput();
		virtual void setProgress(Progress* progress) { m_progress = progress; }
		Progress* progress() const { return m_progress; }
		virtual int status() const { return m_status; }
		void setStatus(int status) { m_status = status; }
		/// Whether the algorithm may live on after `data` was deleted.
		virtual bool survivesDataDeletion(const Data* data) const;

		/// Re-applies the defaults of every registered parameter.
		void loadDefaults() { configureDefaults(); }

		FactoryInfo& factoryInfo() { return m_factoryInfo; }
		const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
		/// The data the algorithm was created on (as stamped by its factory).
		const DataList& inputs() const { return m_factoryInfo.data; }

		/// Emitted when the output the algorithm would hand over has changed.
		Signal<> signalOutputChanged;
		/// Emitted when parameters changed other than through `configure` (e.g. by the algorithm).
		Signal<> signalParametersChanged;

	private:
		FactoryInfo m_factoryInfo;
		Progress* m_progress = nullptr;
		int m_status = Unknown;
	};

	/// Readers and writers: algorithms that also take the host's global settings.
	class IoAlgorithm : public Algorithm
	{
	public:
		/// Applies the process-wide settings of I/O algorithms (see `globalSettings`).
		virtual void configureFromGlobalSettings();
		/// The process-wide settings record that `configureFromGlobalSettings` applies.
		static Properties& globalSettings();
	};
}
