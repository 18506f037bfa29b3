/*
 * Sends each dialog request to one replaceable object, by default one that opens modal Qt dialogs.
 * Callers reach it through get(), and install() swaps it. Both go through current(), which holds
 * the single owning pointer.
 */
#include "sdk/lib/gui/Dialogs.h"

#include <QCursor>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

namespace Quorvane
{
	namespace
	{
		class QtDialogs : public Dialogs
		{
		public:
			void information(QWidget* parent, const QString& title, const QString& text) override
			{
				QMessageBox::information(parent, title, text);
			}
			void warning(QWidget* parent, const QString& title, const QString& text) override
			{
				QMessageBox::warning(parent, title, text);
			}
			Answer question(QWidget* parent, const QString& title, const QString& text, bool withCancel) override
			{
				auto buttons = QMessageBox::Yes | QMessageBox::No;
				if (withCancel)
					buttons |= QMessageBox::Cancel;
				switch (QMessageBox::question(parent, title, text, buttons))
				{
				case QMessageBox::Yes:
					return Yes;
				case QMessageBox::No:
					return No;
				// Any result other than Yes or No, such as the Cancel button, counts as Cancel.
				default:
					return Cancel;
				}
			}
			QString openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override
			{
				return QFileDialog::getOpenFileName(parent, title, folder, filter);
			}
			QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override
			{
				return QFileDialog::getSaveFileName(parent, title, folder, filter);
			}
			int chooseFromMenu(QWidget* parent, const QStringList& entries) override
			{
				QMenu menu(parent);
				for (const auto& e : entries)
					menu.addAction(e);
				QAction* chosen = menu.exec(QCursor::pos());
				// Actions were added in the order of the entries, so an action's position is the
				// entry's index: the second of three gives 1. exec() returns null when the menu is
				// dismissed.
				return chosen ? menu.actions().indexOf(chosen) : -1;
			}
		};

		std::unique_ptr<Dialogs>& current()
		{
			// Built on first use and returned by reference, so install() can replace the pointer
			// itself.
			static std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>();
			return dialogs;
		}
	}

	QString Dialogs::text(QWidget* parent, const QString& title, const QString& label, const QString& preset,
						  bool& accepted)
	{
		return QInputDialog::getText(parent, title, label, QLineEdit::Normal, preset, &accepted);
	}

	Dialogs& Dialogs::get()
	{
		return *current();
	}

	void Dialogs::install(std::unique_ptr<Dialogs> dialogs)
	{
		// The previous object is destroyed here, so a reference obtained earlier from get() must
		// not be used afterwards.
		current() = dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>();
	}
}
