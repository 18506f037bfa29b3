#include "sdk/gl/Context.h"

#include "sdk/core/Log.h"
#include "sdk/core/SystemResources.h"
#include "sdk/gl/CoreProfileCheck.h"
#include "sdk/gl/InstanceManager.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Quorvane::GL
{
	namespace
	{
		constexpr const char* contextCategory = "GL.Context";

		/// The address space the software driver takes after its display is open, while it makes
		/// contexts, compiles programs and draws the passes of a computation (16 to 20 MiB for a
		/// centerline or a dose computation), with room to spare.
		constexpr uint64_t kDriverRoomBytes = uint64_t(48) << 20;

		/// The address space the software driver's libraries (the rasteriser and its compiler) map
		/// while its display opens: some 150 MiB, with room to spare.
		constexpr uint64_t kDriverLibrariesBytes = uint64_t(192) << 20;

		/// Whether an address-space or data limit leaves the driver's libraries no room to load:
		/// EGL then names no cause of its own (no display, or no surfaceless platform offered).
		bool driverLibrariesLackRoom()
		{
			const uint64_t room = kDriverLibrariesBytes + kDriverRoomBytes;
			return !addressSpaceHasRoom(room) || !writableMemoryHasRoom(room);
		}

		constexpr const char* kDriverLacksMemory = "Cannot start the OpenGL driver: not enough memory";

		/// The user's choice of the software driver and of what its contexts offer, for a message
		/// that the display or a context could not be had: " under NAME='value'" for each set,
		/// else empty.
		std::string chosenDriver()
		{
			std::string chosen;
			for (const char* name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE", "MESA_GL_VERSION_OVERRIDE",
									 "MESA_GLSL_VERSION_OVERRIDE", "MESA_GLES_VERSION_OVERRIDE", "force_glsl_version"})
				if (const char* value = std::getenv(name))
					chosen += std::string(" under ") + name + "='" + value + "'";
			return chosen;
		}

		/// The name of an EGL error code, as the EGL headers spell it.
		std::string eglErrorName(EGLint code)
		{
			switch (code)
			{
			case EGL_SUCCESS: return "EGL_SUCCESS";
			case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
			case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
			case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
			case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
			case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
			case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
			case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
			case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
			case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
			case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
			case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
			case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
			case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
			case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
			default: return "EGL error " + std::to_string(code);
			}
		}

		/// The last EGL error of the calling thread, for a message.
		std::string lastEglError() { return eglErrorName(eglGetError()); }

		/// Empty once the EGL library is loaded, else why it could not be. The GL dispatch library
		/// loads it at its first EGL call and ends the process when it cannot (under a memory limit
		/// its mapping can fail): it is loaded here first, once, and the dispatch then finds it.
		const std::string& eglLibraryLoadError()
		{
			static const std::string error = []
			{
				if (::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_GLOBAL))
					return std::string();
				const char* why = ::dlerror();
				return std::string(why && *why ? why : "unknown error");
			}();
			return error;
		}

		/// The current EGL context of this thread; none where the EGL library could not be loaded.
		EGLContext currentEglContext()
		{
			return eglLibraryLoadError().empty() ? eglGetCurrentContext() : EGL_NO_CONTEXT;
		}

		/// The process's display and a share-root context that is never made current, so every
		/// thread context can share objects with it whatever thread made it and whenever it ends.
		struct Display
		{
			EGLDisplay display = EGL_NO_DISPLAY;
			EGLContext root = EGL_NO_CONTEXT;
			std::string description;

			Display()
			{
				if (const std::string& why = eglLibraryLoadError(); !why.empty())
				{
					QV_LOG(Log::Error, contextCategory,
						   "Cannot start the OpenGL driver: the EGL library cannot be loaded (" + why + ")");
					return;
				}
				// Without an EGL library that offers platform displays the function does not
				// exist at all, and calling it would end the process.
				if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
					!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
				{
					QV_LOG(Log::Error, contextCategory,
						   driverLibrariesLackRoom() ? kDriverLacksMemory
													 : "Cannot open the surfaceless EGL display: the EGL library offers no "
													   "surfaceless platform (EGL_MESA_platform_surfaceless)");
					return;
				}
				display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
				EGLint major = 0, minor = 0;
				if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
				{
					if (driverLibrariesLackRoom())
						QV_LOG(Log::Error, contextCategory, kDriverLacksMemory);
					else
						QV_LOG(Log::Error, contextCategory,
							   "Cannot open the surfaceless EGL display (" + lastEglError() + ")" + chosenDriver());
					display = EGL_NO_DISPLAY;
					return;
				}
				// Under an address-space or data limit the driver does not check every allocation of
				// its own: where one fails while it compiles or draws, it ends the process by a fault.
				// Its start is refused instead when the room it takes from here on is not there.
				if (!addressSpaceHasRoom(kDriverRoomBytes) || !writableMemoryHasRoom(kDriverRoomBytes))
				{
					QV_LOG(Log::Error, contextCategory, kDriverLacksMemory);
					eglTerminate(display);
					display = EGL_NO_DISPLAY;
					return;
				}
				root = createContext(EGL_NO_CONTEXT);
				if (root == EGL_NO_CONTEXT)
					return;
				EGLContext probe = createContext(root);
				bool refused = false;
				if (probe != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, probe))
				{
					description = std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) + ", OpenGL " +
								  reinterpret_cast<const char*>(glGetString(GL_VERSION));
					refused = !checkCoreProfile(description);
					eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
				}
				if (probe != EGL_NO_CONTEXT)
					eglDestroyContext(display, probe);
				if (refused)
				{
					eglDestroyContext(display, root);
					root = EGL_NO_CONTEXT;
				}
			}

			/// Whether the current context offers what the drawing needs, as it reports it after it
			/// was made (a driver's settings may make it offer less than was asked); logs why not.
			static bool checkCoreProfile(const std::string& description)
			{
				GLint profile = 0;
				glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
				auto text = [](GLenum name)
				{
					const char* value = reinterpret_cast<const char*>(glGetString(name));
					return std::string(value ? value : "");
				};
				const ContextOffer offer{text(GL_VERSION), text(GL_SHADING_LANGUAGE_VERSION),
										 (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0};
				if (offersCoreProfile(offer))
					return true;
				QV_LOG(Log::Error, contextCategory,
					   "Cannot start the OpenGL driver: its context (" + description + ", shading language " +
						   (offer.shadingLanguage.empty() ? "unknown" : offer.shadingLanguage) +
						   (offer.coreProfile ? "" : ", no core profile") +
						   ") offers less than the OpenGL 4.5 core profile the drawing needs" + chosenDriver());
				return false;
			}

			EGLContext createContext(EGLContext share) const
			{
				if (!eglBindAPI(EGL_OPENGL_API))
				{
					QV_LOG(Log::Error, contextCategory, "EGL cannot bind the OpenGL API (" + lastEglError() + ")");
					return EGL_NO_CONTEXT;
				}
				const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
											 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
											 EGL_NONE};
				EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
				if (context == EGL_NO_CONTEXT)
					QV_LOG(Log::Error, contextCategory, "Cannot create an OpenGL 4.5 core context (" + lastEglError() + ")" + chosenDriver());
				return context;
			}

			bool isValid() const { return root != EGL_NO_CONTEXT; }
		};

		Display& display()
		{
			static Display d;
			return d;
		}

		/// The calling thread's own context; destroyed with the thread, after the objects that the
		/// thread's instance manager kept.
		/// Set once the thread's context is gone, so late destructors skip GL instead of reviving it.
		thread_local bool t_ended = false;

		struct ThreadContext
		{
			EGLContext context = EGL_NO_CONTEXT;
			unsigned int emptyVertexArray = 0;
			InstanceManagerBase::Store instances;

			~ThreadContext()
			{
				EGLDisplay dpy = display().display;
				if (context == EGL_NO_CONTEXT)
					return;
				// The main thread's context ends only with the process, also when a library calls
				// exit midway: what it holds goes with the process. Taking it down would wait for
				// the driver's worker threads, which may be stuck (some never started) or gone.
				if (::gettid() == ::getpid())
				{
					t_ended = true;
					static auto* keptUntilExit = new InstanceManagerBase::Store;
					keptUntilExit->swap(instances);
					return;
				}
				if (eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
				{
					instances.clear();
					if (emptyVertexArray)
						glDeleteVertexArrays(1, &emptyVertexArray);
					eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
				}
				eglDestroyContext(dpy, context);
				eglReleaseThread();
				t_ended = true;
			}
		};

		thread_local std::unique_ptr<ThreadContext> t_context;

		ThreadContext* threadContext()
		{
			if (t_ended)
				return nullptr;
			if (!t_context)
			{
				Display& d = display();
				if (!d.isValid())
					return nullptr;
				EGLContext context = d.createContext(d.root);
				if (context == EGL_NO_CONTEXT)
					return nullptr;
				t_context = std::make_unique<ThreadContext>();
				t_context->context = context;
			}
			return t_context.get();
		}
	}

	bool Context::makeCurrent()
	{
		ThreadContext* tc = threadContext();
		if (!tc)
			return false;
		if (currentEglContext() == tc->context)
			return true;
		if (!eglMakeCurrent(display().display, EGL_NO_SURFACE, EGL_NO_SURFACE, tc->context))
		{
			QV_LOG(Log::Error, contextCategory, "Cannot make the OpenGL context current (" + lastEglError() + ")");
			return false;
		}
		return true;
	}

	void Context::release()
	{
		if (t_context && currentEglContext() == t_context->context)
			eglMakeCurrent(display().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	}

	bool Context::ensureCurrent()
	{
		return hasCurrentContext() || makeCurrent();
	}

	bool Context::isAvailable()
	{
		return display().isValid();
	}

	std::string Context::description()
	{
		return display().description;
	}

	unsigned int Context::emptyVertexArray()
	{
		ThreadContext* tc = threadContext();
		if (!tc || currentEglContext() != tc->context)
			return 0;
		if (!tc->emptyVertexArray)
			glCreateVertexArrays(1, &tc->emptyVertexArray);
		return tc->emptyVertexArray;
	}

	void* Context::currentHandle()
	{
		return currentEglContext();
	}

	bool hasCurrentContext()
	{
		return currentEglContext() != EGL_NO_CONTEXT;
	}

	InstanceManagerBase::Store* InstanceManagerBase::threadStore()
	{
		ThreadContext* tc = threadContext();
		return tc ? &tc->instances : nullptr;
	}

	ContextGuard::ContextGuard()
	{
		if (hasCurrentContext())
			m_valid = true;
		else
			m_valid = m_madeCurrent = Context::makeCurrent();
	}

	ContextGuard::~ContextGuard()
	{
		if (m_madeCurrent)
			Context::release();
	}
}
