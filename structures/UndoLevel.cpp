/*
 * Copies and compares undo levels. A copy shares the frame blocks, which never change, but
 * duplicates the component blocks; equality goes by bytes, so a level read back from its file can
 * equal the one in memory.
 */
#include "structures/UndoLevel.h"

namespace Quorvane::Seg::internal
{
	UndoLevel::UndoLevel(const UndoLevel& other)
		: frames(other.frames)
		, id(other.id)
		, focusFrame(other.focusFrame)
		, description(other.description)
	{
		components.reserve(other.components.size());
		for (const ByteBuffer& block : other.components)
			components.push_back(block.view().copy());
	}

	UndoLevel& UndoLevel::operator=(const UndoLevel& other)
	{
		// The copy is completed before it is moved in, so a failed allocation leaves this level as
		// it was.
		if (this != &other)
			*this = UndoLevel(other);
		return *this;
	}

	bool operator==(const UndoLevel& a, const UndoLevel& b)
	{
		if (a.frames.size() != b.frames.size() || a.components.size() != b.components.size() ||
			a.description != b.description || a.focusFrame != b.focusFrame || a.id != b.id)
			return false;
		for (size_t i = 0; i < a.frames.size(); ++i)
		{
			// A missing block is compared as an empty view.
			const ByteBufferView left = a.frames[i] ? a.frames[i]->view() : ByteBufferView();
			const ByteBufferView right = b.frames[i] ? b.frames[i]->view() : ByteBufferView();
			if (!(left == right))
				return false;
		}
		for (size_t i = 0; i < a.components.size(); ++i)
			if (!(a.components[i].view() == b.components[i].view()))
				return false;
		return true;
	}

	void registerUndoLevelMetaType()
	{
		qRegisterMetaType<UndoLevel>("internal::UndoLevel");
	}
}
