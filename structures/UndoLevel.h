#pragma once
// One level of a label map's undo stack: every frame compressed (blocks shared with neighbouring
// levels whose frame did not change), compressed snapshots of chosen component settings, an id
// given by the caller, the focused frame and a description.

#include "sdk/core/ByteBuffer.h"

#include <QMetaType>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane::Seg::internal
{
	struct UndoLevel
	{
		UndoLevel() = default;
		UndoLevel(const UndoLevel& other);
		UndoLevel& operator=(const UndoLevel& other);
		UndoLevel(UndoLevel&&) noexcept = default;
		UndoLevel& operator=(UndoLevel&&) noexcept = default;

		/// Block i is frame i's raw pixel memory compressed with zstd; never changed once made.
		std::vector<std::shared_ptr<const ByteBuffer>> frames;
		/// zstd-compressed text of one component's configuration record each.
		std::vector<ByteBuffer> components;
		std::uint64_t id = 0;
		std::uint32_t focusFrame = 0;
		std::string description;
	};

	/// Equal by content: blocks compare by their bytes, not by identity.
	bool operator==(const UndoLevel& a, const UndoLevel& b);

	/// Registers the level with Qt's meta-type system as "internal::UndoLevel".
	void registerUndoLevelMetaType();
}

Q_DECLARE_METATYPE(Quorvane::Seg::internal::UndoLevel)
