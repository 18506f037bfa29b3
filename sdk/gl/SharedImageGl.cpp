// The GPU half of SharedImage, which lives in the GL layer.
//
// gl() uploads the CPU image when the texture is missing or stale, on the calling thread's
// context. The CPU side is brought up to date from a newer texture by mem()/sharedMem() through
// GlImage::download; on a worker thread without a current context that download makes the
// thread's own context (which shares all textures with the other threads' contexts) current for
// its duration and releases it afterwards. Writers of a texture submit their commands (glFlush,
// as GlImage uploads and image programs do) before they mark it changed with setDirtyGl(), so that
// other contexts read the new texels.

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/SharedImage.h"

namespace Quorvane
{
	GlImage* SharedImage::gl() const
	{
		auto lock = this->lock();
		auto* current = dynamic_cast<GlImage*>(m_gpu.get());
		if (current && m_gpuCurrent)
			return current;
		if (!ensureMemLocked() || !GL::Context::ensureCurrent())
			return nullptr;
		auto* self = const_cast<SharedImage*>(this);
		if (current && current->isValid() && current->descriptor().isApprox(m_mem->descriptor(), ImageDescriptor::IgnoreSpacing))
		{
			if (!current->update(*m_mem))
				return nullptr;
			self->setGpuCurrent();
			return current;
		}
		auto uploaded = std::make_unique<GlImage>(*m_mem);
		if (!uploaded->isValid())
			return nullptr;
		current = uploaded.get();
		self->setGpuSide(std::move(uploaded), true);
		return current;
	}
}
