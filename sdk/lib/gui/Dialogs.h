#pragma once
// The one seam through which panels open modal dialogs (message boxes, file dialogs, menus).
// The default implementation shows Qt dialogs; tests install a scripted one that answers them.

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace Quorvane
{
	class Dialogs
	{
	public:
		enum Answer : int
		{
			Ok = 0,
			Cancel = 1,
			Yes = 2,
			No = 3
		};

		virtual ~Dialogs() = default;

		virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
		virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
		/// Yes/No (or Yes/No/Cancel with `withCancel`) question.
		virtual Answer question(QWidget* parent, const QString& title, const QString& text, bool withCancel = false) = 0;
		/// Empty when the user cancelled.
		virtual QString openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) = 0;
		virtual QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) = 0;
		/// Index of the chosen entry, or -1 when the menu was dismissed.
		virtual int chooseFromMenu(QWidget* parent, const QStringList& entries) = 0;
		/// One line of text, starting from `preset`; `accepted` is false when the user cancelled.
		/// Shows a Qt input dialog unless overridden.
		virtual QString text(QWidget* parent, const QString& title, const QString& label, const QString& preset,
							 bool& accepted);

		/// The dialogs in use (Qt dialogs unless replaced).
		static Dialogs& get();
		/// Replaces the dialogs in use; null restores the Qt dialogs.
		static void install(std::unique_ptr<Dialogs> dialogs);
	};
}
