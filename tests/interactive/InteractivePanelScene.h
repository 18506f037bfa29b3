#pragma once
// The interactive segmentation panel on the two blobs, made the way the host makes it: an
// algorithm on the image alone (the panel creates the label map), in a main window whose view
// shows the image, with dialogs that answer as the test scripts them.

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/Dialogs.h"
#include "tests/interactive/TwoBlobs.h"
#include "tests/support/QtTestApplication.h"

#include <algorithm>
#include <memory>

namespace Quorvane::Testing
{
	// Dialogs that answer as scripted and record what the panel asked and offered.
	struct ScriptedDialogs : Dialogs
	{
		Answer answer = No;
		int choice = -1;
		QString file;
		QStringList informations, questions, menu;
		void information(QWidget*, const QString&, const QString& text) override { informations << text; }
		void warning(QWidget*, const QString&, const QString&) override {}
		Answer question(QWidget*, const QString&, const QString& text, bool) override
		{
			questions << text;
			return answer;
		}
		QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return file; }
		QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		int chooseFromMenu(QWidget*, const QStringList& entries) override
		{
			menu = entries;
			return choice;
		}
	};

	// The blobs of a w × h × d volume (disks when d is 1) shown in a 2D view, or in a slice view
	// of a volume; the image set repeats the frame `frames` times.
	struct InteractivePanelScene
	{
		InteractivePanelScene(int w, int h, int d, bool watershed = false, int frames = 1)
			: volume(TwoBlobs::make(w, h, d))
		{
			for (int i = 1; i < frames; ++i)
			{
				const SharedImage& first = *volume.image->get(0);
				auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(first.mem()->clone()));
				copy->setMatrix(first.matrix());
				volume.image->add(copy);
			}
			TestSupport::qtApplication();
			auto answers = std::make_unique<ScriptedDialogs>();
			dialogs = answers.get();
			Dialogs::install(std::move(answers));
			window = std::make_unique<GlMainWindow>(1, 3, 0, 256);
			window->displayWidget().setVisibleData(DataList{volume.image.get()});
			view = d == 1 ? window->displayWidget().view2D(0) : window->displayWidget().viewSlice(0);
			view->view()->render();
			if (watershed)
				algorithm = std::make_unique<InteractiveSegmentationWatershedAlgorithm>(*volume.image, nullptr, nullptr);
			else
				algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*volume.image, nullptr, nullptr);
			algorithm->factoryInfo().data = DataList{volume.image.get()};
			panel = std::make_unique<InteractiveSegmentationController>(algorithm.get());
			panel->setMainWindow(window.get());
			panel->init();
			panel->show();
		}
		~InteractivePanelScene()
		{
			panel.reset();
			Dialogs::install(nullptr);
		}

		Ui_InteractiveSegmentationController& ui() { return *panel->form(); }
		TypedImage<uint8_t>& labels() const { return static_cast<TypedImage<uint8_t>&>(*panel->labelSet()->mem(0)); }
		size_t count(uint8_t value) const
		{
			const TypedImage<uint8_t>& l = labels();
			return size_t(std::count(l.pointer(), l.pointer() + l.elementCount(), value));
		}

		TwoBlobs::Volume volume;
		ScriptedDialogs* dialogs = nullptr;
		std::unique_ptr<GlMainWindow> window;
		GUI::View* view = nullptr;
		std::unique_ptr<InteractiveSegmentationAlgorithm> algorithm;
		std::unique_ptr<InteractiveSegmentationController> panel;
	};
}
