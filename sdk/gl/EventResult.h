#pragma once
// What an input handler did with an event: whether it consumed it (then no other object of the
// view sees it), and optionally a mouse cursor, a status text and a context menu to show.

#include <Qt>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::GUI
{
	/// A context menu: entries with a title and an action, in order.
	struct Menu
	{
		struct Entry
		{
			std::string title;
			std::function<void()> action;
		};
		std::vector<Entry> entries;
	};

	class EventResult
	{
	public:
		enum Propagation : int
		{
			/// Not consumed: the next object gets the event.
			Continue = 0,
			/// Consumed.
			Accept = 1
		};

		EventResult() = default;
		explicit EventResult(int propagation)
			: propagation(propagation)
		{
		}
		static EventResult accepted() { return EventResult(Accept); }

		bool isAccepted() const { return propagation != Continue; }
		/// Whether the result says nothing: not accepted, no cursor, no text, no menu.
		bool isEmpty() const { return propagation == Continue && !cursor && !text && !menu; }

		/// Folds `other` in: the stronger propagation, `other`'s cursor and text where it has
		/// them, and its menu entries appended after these.
		EventResult& combine(const EventResult& other);

		int propagation = Continue;
		std::optional<Qt::CursorShape> cursor;
		std::optional<std::string> text;
		std::optional<Menu> menu;
	};
}
