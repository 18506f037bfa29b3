#pragma once
// The interactive segmentation panel on the two blobs, made the way the host makes it: an
// algorithm on the image alone (the panel creates the label map) or on the image and a label map
// of the host's, in a main window whose view shows the image, with dialogs that answer as the
// test scripts them. A panel on the host's map may be closed and another one opened on it.

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/Dialogs.h"
#include "tests/interactive/TwoBlobs.h"
#include "tests/support/QtTestApplication.h"

#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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
		/// With `hostLabels` the host's label map (`volume.labels`, one frame per image frame)
		/// is given to the algorithm, and it outlives every panel opened on it.
		InteractivePanelScene(int w, int h, int d, bool watershed = false, int frames = 1, bool hostLabels = false)
			: volume(TwoBlobs::make(w, h, d))
			, labelsGiven(hostLabels)
		{
			for (int i = 1; i < frames; ++i)
				for (SharedImageSet* set : {volume.image.get(), volume.labels.get()})
				{
					const SharedImage& first = *set->get(0);
					auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(first.mem()->clone()));
					copy->setMatrix(first.matrix());
					set->add(copy);
				}
			TestSupport::qtApplication();
			auto answers = std::make_unique<ScriptedDialogs>();
			dialogs = answers.get();
			Dialogs::install(std::move(answers));
			window = std::make_unique<GlMainWindow>(1, 3, 0, 256);
			window->displayWidget().setVisibleData(DataList{volume.image.get()});
			view = d == 1 ? window->displayWidget().view2D(0) : window->displayWidget().viewSlice(0);
			view->view()->render();
			open(watershed);
		}
		~InteractivePanelScene()
		{
			close();
			Dialogs::install(nullptr);
		}

		/// Closes the panel and its algorithm, as the host does.
		void close()
		{
			panel.reset();
			algorithm.reset();
		}
		/// Opens a panel of either kind, on the host's label map when the scene has one.
		void open(bool watershed)
		{
			close();
			SharedImageSet* labels = labelsGiven ? volume.labels.get() : nullptr;
			if (watershed)
				algorithm = std::make_unique<InteractiveSegmentationWatershedAlgorithm>(*volume.image, labels, nullptr);
			else
				algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*volume.image, labels, nullptr);
			algorithm->factoryInfo().data = labels ? DataList{volume.image.get(), labels} : DataList{volume.image.get()};
			panel = std::make_unique<InteractiveSegmentationController>(algorithm.get());
			panel->setMainWindow(window.get());
			panel->init();
			panel->show();
		}

		Ui_InteractiveSegmentationController& ui() { return *panel->form(); }
		TypedImage<uint8_t>& labels() const { return static_cast<TypedImage<uint8_t>&>(*panel->labelSet()->mem(0)); }
		size_t count(uint8_t value) const
		{
			const TypedImage<uint8_t>& l = labels();
			return size_t(std::count(l.pointer(), l.pointer() + l.elementCount(), value));
		}

		void click(QAbstractButton* button) { button->click(); }
		// Where a pixel of slice `slice` of the image lies in the view.
		Eigen::Vector2d at(const Eigen::Vector2d& pixel) const
		{
			const Eigen::Vector3d world = volume.image->get(0)->pixelToWorld({pixel.x(), pixel.y(), slice});
			return view->view()->state().project(world).head<2>();
		}
		// One brush stroke through the given pixel positions of the image.
		void stroke(const std::vector<Eigen::Vector2d>& pixels, int button = GUI::LeftButton)
		{
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at(pixels.front()), button, button));
			for (const Eigen::Vector2d& p : pixels)
				view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, at(p), GUI::NoButton, button));
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at(pixels.back()), button, GUI::NoButton));
		}
		// Object seeds across the blob at `centre`; background seeds on a ring around it and across
		// the blob at `other`. The brush is left drawing background.
		void paintObject(const Eigen::Vector3d& centre, const Eigen::Vector3d& other)
		{
			click(ui().pushButtonDrawIn);
			stroke({{centre.x() - 4, centre.y()}, {centre.x() + 4, centre.y()}});
			click(ui().pushButtonDrawOut);
			std::vector<Eigen::Vector2d> ring;
			for (int k = 0; k <= 24; ++k)
			{
				const double a = k * 2.0 * M_PI / 24.0, r = 1.5 * volume.radius;
				ring.emplace_back(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
			}
			stroke(ring);
			stroke({{other.x(), other.y() - 4}, {other.x(), other.y() + 4}});
		}

		/// Strokes go to the slice the slice view shows (the middle one of a volume).
		void paintInTheViewsSlice()
		{
			slice = volume.image->get(0)
						->worldToPixel(static_cast<GlSliceView*>(view->view())->slice().slice().center())
						.z();
		}

		/// The centres of the two blobs in the slice the strokes paint in.
		Eigen::Vector3d centreA() const { return {volume.centreA.x(), volume.centreA.y(), slice}; }
		Eigen::Vector3d centreB() const { return {volume.centreB.x(), volume.centreB.y(), slice}; }

		TwoBlobs::Volume volume;
		/// The algorithm works on `volume.labels`, the host's map, rather than on one of its own.
		bool labelsGiven;
		// The slice of the volume that the strokes paint in (that of the slice view).
		double slice = 0.0;
		ScriptedDialogs* dialogs = nullptr;
		std::unique_ptr<GlMainWindow> window;
		GUI::View* view = nullptr;
		std::unique_ptr<InteractiveSegmentationAlgorithm> algorithm;
		std::unique_ptr<InteractiveSegmentationController> panel;
	};
}
