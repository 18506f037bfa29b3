#pragma once
// A framebuffer object rendering into texture layers. Framebuffers are not shared between
// contexts: one is made in the context current at its first use and only used and deleted there.

namespace Quorvane::GL
{
	class Texture;

	class Framebuffer
	{
	public:
		Framebuffer() = default;
		~Framebuffer();
		Framebuffer(const Framebuffer&) = delete;
		Framebuffer& operator=(const Framebuffer&) = delete;

		/// Attaches `texture` (for a 3D texture its slice `layer`) as colour attachment `index`.
		/// False when it is not usable from the current context.
		bool attach(const Texture& texture, int layer = 0, int index = 0);
		/// Removes colour attachment `index`.
		void detach(int index = 0);
		/// Binds the framebuffer for drawing and reading; false when it cannot be.
		bool bind();
		static void unbind();
		bool isComplete();
		/// The GL name in the current context, 0 when there is none usable.
		unsigned int id();

	private:
		bool ensureCreated();

		unsigned int m_id = 0;
		void* m_context = nullptr;
	};
}
