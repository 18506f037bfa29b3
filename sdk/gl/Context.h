#pragma once
// Headless OpenGL 4.5 core contexts through EGL on Mesa's surfaceless platform: no display and no
// GPU are needed. Every thread that asks gets a context of its own; all contexts of the process
// share one object space (textures, buffers, programs, samplers), so an object made on one thread
// can be used on another. Container objects (framebuffers, vertex arrays) are not shared and stay
// with the context that made them.

#include <string>

namespace Quorvane::GL
{
	class Context
	{
	public:
		/// Makes the calling thread's context current, creating it on first use. Returns false and
		/// logs an error when no context can be had.
		static bool makeCurrent();
		/// Detaches the calling thread's context from the thread; it is destroyed when the thread ends.
		static void release();
		/// Ensures some context is current on the calling thread: the one already current, else the
		/// thread's own. Returns false when there is none and none can be made.
		static bool ensureCurrent();
		/// Whether the process can create contexts at all (tries once).
		static bool isAvailable();
		/// Renderer and version strings of the process's contexts, for diagnostics.
		static std::string description();
		/// A vertex array of the calling thread's context for draws without vertex attributes.
		/// Requires the thread's context to be current.
		static unsigned int emptyVertexArray();
		/// An opaque handle of the current context (null when none), to tell per-context objects apart.
		static void* currentHandle();
	};

	/// Whether the calling thread has a current OpenGL context.
	bool hasCurrentContext();

	/// Makes a context current on the calling thread for the guard's lifetime when none was, then
	/// releases it again; for code that may run on worker threads.
	class ContextGuard
	{
	public:
		ContextGuard();
		~ContextGuard();
		ContextGuard(const ContextGuard&) = delete;
		ContextGuard& operator=(const ContextGuard&) = delete;

		/// Whether a context is current inside the guard.
		bool isValid() const { return m_valid; }

	private:
		bool m_valid = false;
		bool m_madeCurrent = false;
	};
}
