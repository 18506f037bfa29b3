#pragma once
// Input delivered to the objects of a view. Positions are window coordinates of the view's
// GlView (pixels, x to the right, y upward from the bottom left), so they go straight into
// `GL::ViewState::unproject`.

#include <Eigen/Core>

#include <string>

namespace Quorvane::GUI
{
	class MouseEvent;
	class KeyEvent;

	enum MouseButton : int
	{
		NoButton = 0,
		LeftButton = 1,
		MiddleButton = 2,
		RightButton = 4
	};

	enum KeyboardModifier : int
	{
		NoModifier = 0,
		ShiftModifier = 1,
		ControlModifier = 2,
		AltModifier = 4,
		MetaModifier = 8
	};

	class InputEvent
	{
	public:
		virtual ~InputEvent() = default;
		/// Held keyboard modifiers (`KeyboardModifier` flags).
		int modifiers() const { return m_modifiers; }

		virtual const MouseEvent* asMouseEvent() const { return nullptr; }
		virtual const KeyEvent* asKeyEvent() const { return nullptr; }

	protected:
		explicit InputEvent(int modifiers)
			: m_modifiers(modifiers)
		{
		}

	private:
		int m_modifiers;
	};

	class MouseEvent : public InputEvent
	{
	public:
		enum Type : int
		{
			Press = 0,
			Release = 1,
			Move = 2,
			Wheel = 3
		};

		/// `button` is the button that changed (press, release); `buttons` those held after it.
		MouseEvent(Type type, const Eigen::Vector2d& position, int button = NoButton, int buttons = NoButton,
				   int modifiers = NoModifier)
			: InputEvent(modifiers)
			, m_type(type)
			, m_position(position)
			, m_button(button)
			, m_buttons(buttons)
		{
		}
		/// A wheel event; `delta` in eighths of a degree, positive away from the user.
		static MouseEvent wheel(const Eigen::Vector2d& position, double delta, int buttons = NoButton,
								int modifiers = NoModifier)
		{
			MouseEvent e(Wheel, position, NoButton, buttons, modifiers);
			e.m_wheelDelta = delta;
			return e;
		}

		const MouseEvent* asMouseEvent() const override { return this; }
		Type type() const { return m_type; }
		const Eigen::Vector2d& position() const { return m_position; }
		int button() const { return m_button; }
		int buttons() const { return m_buttons; }
		double wheelDelta() const { return m_wheelDelta; }

	private:
		Type m_type;
		Eigen::Vector2d m_position;
		int m_button;
		int m_buttons;
		double m_wheelDelta = 0.0;
	};

	class KeyEvent : public InputEvent
	{
	public:
		enum Type : int
		{
			Press = 4,
			Release = 5
		};

		/// `key` is a Qt key code (e.g. 90 for Z).
		KeyEvent(Type type, int key, int modifiers = NoModifier, std::string text = {})
			: InputEvent(modifiers)
			, m_type(type)
			, m_key(key)
			, m_text(std::move(text))
		{
		}

		const KeyEvent* asKeyEvent() const override { return this; }
		Type type() const { return m_type; }
		int key() const { return m_key; }
		const std::string& text() const { return m_text; }

	private:
		Type m_type;
		int m_key;
		std::string m_text;
	};
}
