#pragma once
// OpenCV's parallel loops run on its thread library's workers (one per core beside the calling
// thread), started when a loop first needs them; the library ends the process when one cannot
// start. Calls into OpenCV that may run such loops first fit the workers to the threads that can
// start now.

namespace Quorvane
{
	/// Keeps OpenCV's parallel loops to the threads that can start now (see startableThreads()),
	/// on the calling thread alone when none can; leaves OpenCV's own choice where all can.
	void fitOpenCvThreads();
}
