/*
 * Folds one handler's result into another, where order matters: a later cursor or text replaces
 * the earlier, while menu entries add up.
 */
#include "sdk/gl/EventResult.h"

#include <algorithm>

namespace Quorvane::GUI
{
	EventResult& EventResult::combine(const EventResult& other)
	{
		propagation = std::max(propagation, other.propagation);
		if (other.cursor)
			cursor = other.cursor;
		if (other.text)
			text = other.text;
		if (other.menu)
		{
			if (!menu)
				menu = Menu{};
			menu->entries.insert(menu->entries.end(), other.menu->entries.begin(), other.menu->entries.end());
		}
		return *this;
	}
}
