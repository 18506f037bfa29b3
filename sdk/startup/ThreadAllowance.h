#pragma once
// The threads this process may run, decided once while the libraries load, before the OpenMP
// runtime reads its settings (see ThreadAllowance.cpp). Every pool of the process, the OpenMP
// teams, OpenCV's workers and the graphics driver's workers take their size from it.

extern "C"
{
	/// How the threads that can start are shared out under a limit on the user's threads.
	struct QuorvaneThreadShares
	{
		int openMp;  ///< workers of the first thread's OpenMP teams
		int openCv;  ///< OpenCV's workers
		int threads; ///< threads of the process's own pools and workers
	};

	/// The rule of the sharing: of `startable` threads, the OpenMP teams get what they want first
	/// (the runtime ends the process when it cannot start one), then OpenCV (its thread library
	/// ends the process), and the process's own pools, which carry on with fewer, the rest. (The
	/// graphics driver gets none under such a limit: see ThreadAllowance.cpp.)
	QuorvaneThreadShares quorvaneShareThreads(int startable, int openMp, int openCv);

	/// Whether `threads` more threads certainly start under a limit of `limit` threads of the
	/// user while the system runs `systemThreads`: the user's threads are a part of the system's,
	/// so staying below the limit with all of them leaves no doubt. False when a count is unknown.
	bool quorvaneThreadsCertainlyStart(long long limit, long long systemThreads, int threads);

	/// Threads of the OpenMP teams of the process's first thread (itself included) where the
	/// allowance sets them; 0 where the runtime's own choice stands.
	int quorvaneFirstThreadTeam();

	/// Whether the user's OMP_NUM_THREADS sets the OpenMP teams: a computation then runs with that
	/// team; otherwise it fits the team to the cores idle when it starts.
	bool quorvaneTeamSetByUser();

	/// Workers OpenCV may start beside the calling thread; -1 where its own choice stands.
	int quorvaneOpenCvWorkers();

	/// Takes one of the threads the process's own pools and workers may start; false when none is
	/// left. Without a limit on the user's threads there is always one.
	bool quorvaneTakeThread();

	/// Gives a thread taken with quorvaneTakeThread() back once it has ended.
	void quorvaneGiveBackThread();

	/// Adds "NAME=value" to the OpenMP settings dropped at start.
	void quorvaneNoteDroppedOpenMpSetting(const char* name, const char* value);

	/// The user's OpenMP settings removed before the runtime started, as "NAME=value" lines: a
	/// thread count or limit that is no positive count (the host sizes the teams by them), or a
	/// thread stack the system cannot give; empty when there were none.
	const char* quorvaneDroppedOpenMpSettings();
}
