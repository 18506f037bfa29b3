// Objects accepted one after another through the interactive segmentation panel while the user
// clears, erases and paints seeds again, driven through the panel's buttons and its brush in a
// real view. After every accept the label map must hold the shown result of the current object
// (probability of at least one half in the solved box) plus what is still on the map of the
// objects accepted before: what the user cleared or erased stays cleared, seeds painted over an
// accepted object do not take it away.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"
#include "tests/interactive/InteractivePanelScene.h"

#include <QPushButton>
#include <QSpinBox>

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	using InteractiveAcceptSequence = Testing::PaintTest;

	enum class AcceptStep
	{
		SeedA,			// object seeds on blob A, a background ring around it, a stroke across B
		SeedB,			// the same for blob B (its stroke across A crosses an accepted object)
		Run,			// "Run Segmentation"
		Accept,			// "Accept Segmentation"
		AcceptContinue, // "Accept && Segment New Object"
		Clear,			// "Clear", answered Yes
		EraseA,			// "Erase" and one click of a brush wider than blob A
		RightEraseA,	// the same click with the right button while painting the object
		Undo,			// "Undo" of the last stroke
		NextFrame,		// the next frame of the image set gets the focus
	};

	struct AcceptSequence
	{
		const char* name;
		int width, height, depth, frames;
		std::vector<AcceptStep> steps;
		bool watershed = false;
	};

	// The panel on the blobs, with the image repeated in `frames` frames, and the user's view of
	// which voxels each accepted object still owns in every frame.
	struct AcceptSequenceScene : Testing::InteractivePanelScene
	{
		AcceptSequenceScene(int w, int h, int d, int frames, bool watershed)
			: InteractivePanelScene(w, h, d, watershed, frames)
			, owners(size_t(frames), std::vector<uint8_t>(size_t(w) * size_t(h) * size_t(d), 0))
		{
			if (d > 1)
				slice = volume.image->get(0)->worldToPixel(
												 static_cast<GlSliceView*>(view->view())->slice().slice().center())
							.z();
		}

		int frame() const { return volume.image->focusedIndex(); }
		TypedImage<uint8_t>& focused() const
		{
			return static_cast<TypedImage<uint8_t>&>(*panel->labelSet()->mem(frame()));
		}
		std::vector<uint8_t> copy(int i) const
		{
			const auto& l = static_cast<const TypedImage<uint8_t>&>(*panel->labelSet()->mem(i));
			return std::vector<uint8_t>(l.pointer(), l.pointer() + l.elementCount());
		}
		void seed(const Eigen::Vector3d& centre, const Eigen::Vector3d& other)
		{
			ui().spinBoxSize->setValue(4);
			paintObject(centre, other);
			ui().pushButtonDrawOut->click();
		}
		void erase(bool rightButton)
		{
			ui().spinBoxSize->setValue(int(2 * volume.radius) + 8);
			(rightButton ? ui().pushButtonDrawIn : ui().pushButtonErase)->click();
			stroke({{volume.centreA.x(), volume.centreA.y()}}, rightButton ? GUI::RightButton : GUI::LeftButton);
			(rightButton ? ui().pushButtonDrawIn : ui().pushButtonErase)->click();
		}
		// The voxels of the last run's shown result: probability ≥ 0.5 inside the solved box.
		std::vector<bool> shownResult() const
		{
			const auto& p = static_cast<const TypedImage<float>&>(*algorithm->probabilitySet->mem(0));
			const Eigen::Vector3i lo = algorithm->cropOffset, hi = algorithm->cropOffset + algorithm->cropSize;
			std::vector<bool> shown(p.elementCount(), false);
			size_t k = 0;
			for (int z = 0; z < p.slices(); ++z)
				for (int y = 0; y < p.height(); ++y)
					for (int x = 0; x < p.width(); ++x, ++k)
						shown[k] = x >= lo.x() && y >= lo.y() && z >= lo.z() && x < hi.x() && y < hi.y() && z < hi.z() &&
								   p.at(x, y, z) >= 0.5f;
			return shown;
		}

		std::vector<std::vector<uint8_t>> owners;
	};
}

TEST_F(InteractiveAcceptSequence, AcceptedMapIsTheShownResultPlusWhatOtherObjectsStillHold)
{
	using S = AcceptStep;
	const std::vector<AcceptSequence> sequences = {
		{"continue, clear, same place again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::Clear, S::SeedA, S::Run, S::Accept}},
		{"continue, erase, same place again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::EraseA, S::SeedA, S::Run, S::AcceptContinue}},
		{"continue, right-button erase while painting, same place again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::RightEraseA, S::SeedA, S::Run, S::Accept}},
		{"continue, erase, undo, seeds across the restored object", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::EraseA, S::Undo, S::SeedB, S::Run, S::Accept}},
		{"continue, erase, the other object segmented over the erased one", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::EraseA, S::SeedB, S::Run, S::Accept}},
		{"two objects, seeds across the first one, clear, again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::SeedB, S::Run, S::AcceptContinue, S::Clear, S::SeedB, S::Run,
		  S::AcceptContinue, S::SeedA, S::Run, S::Accept}},
		{"accept, clear, the other object", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::Accept, S::Clear, S::SeedB, S::Run, S::AcceptContinue}},
		{"two frames: continue in each, clear the second, again", 64, 48, 1, 2,
		 {S::SeedA, S::Run, S::AcceptContinue, S::NextFrame, S::SeedA, S::Run, S::AcceptContinue, S::Clear, S::SeedA,
		  S::Run, S::Accept}},
		{"watershed: continue, clear, same place again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::Clear, S::SeedA, S::Run, S::Accept}, true},
		{"watershed: continue, erase, the other object, again", 64, 48, 1, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::EraseA, S::SeedB, S::Run, S::AcceptContinue, S::SeedA, S::Run,
		  S::Accept},
		 true},
		{"volume: continue, clear, same place again", 60, 52, 40, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::Clear, S::SeedA, S::Run, S::Accept}},
		{"volume: continue, erase, same place again", 60, 52, 40, 1,
		 {S::SeedA, S::Run, S::AcceptContinue, S::EraseA, S::SeedA, S::Run, S::Accept}},
		{"volume, two frames: continue, next frame, clear, again", 60, 52, 40, 2,
		 {S::SeedA, S::Run, S::AcceptContinue, S::NextFrame, S::SeedB, S::Run, S::AcceptContinue, S::Clear, S::SeedB,
		  S::Run, S::Accept}},
	};
	for (const AcceptSequence& sequence : sequences)
	{
		SCOPED_TRACE(sequence.name);
		AcceptSequenceScene scene(sequence.width, sequence.height, sequence.depth, sequence.frames, sequence.watershed);
		auto& ui = scene.ui();
		for (size_t s = 0; s < sequence.steps.size(); ++s)
		{
			SCOPED_TRACE("step " + std::to_string(s));
			const int f = scene.frame();
			std::vector<uint8_t>& owner = scene.owners[size_t(f)];
			switch (sequence.steps[s])
			{
			case S::SeedA: scene.seed(scene.volume.centreA, scene.volume.centreB); break;
			case S::SeedB: scene.seed(scene.volume.centreB, scene.volume.centreA); break;
			case S::Run:
				ui.pushButtonRunSeg->click();
				ASSERT_EQ(scene.algorithm->status(), Algorithm::Success);
				ASSERT_FALSE(ui.pushButtonAccept->isHidden());
				break;
			case S::Accept:
			case S::AcceptContinue:
			{
				const bool next = sequence.steps[s] == S::AcceptContinue;
				const uint8_t L = uint8_t(scene.algorithm->currentObjectLabel(f)), B = uint8_t(L + 1);
				const std::vector<bool> shown = scene.shownResult();
				std::vector<std::vector<uint8_t>> expected;
				for (int i = 0; i < sequence.frames; ++i)
					expected.push_back(scene.copy(i));
				std::vector<uint8_t>& want = expected[size_t(f)];
				for (size_t k = 0; k < want.size(); ++k)
				{
					const uint8_t held = owner[k];
					want[k] = held != 0 && held != L && held != B ? held : shown[k] ? L : next ? 0 : B;
				}
				(next ? ui.pushButtonAcceptContinue : ui.pushButtonAccept)->click();
				for (int i = 0; i < sequence.frames; ++i)
				{
					const std::vector<uint8_t> got = scene.copy(i);
					size_t wrong = 0;
					for (size_t k = 0; k < got.size(); ++k)
						wrong += got[k] != expected[size_t(i)][k];
					EXPECT_EQ(wrong, 0u) << "frame " << i << " of label " << int(L);
				}
				owner = scene.copy(f);
				EXPECT_EQ(scene.algorithm->currentObjectLabel(f), next ? L + 1 : L);
				break;
			}
			case S::Clear:
				scene.dialogs->answer = Dialogs::Yes;
				ui.pushButtonClear->click();
				scene.dialogs->answer = Dialogs::No;
				std::fill(owner.begin(), owner.end(), uint8_t(0));
				break;
			case S::EraseA:
			case S::RightEraseA:
			{
				scene.erase(sequence.steps[s] == S::RightEraseA);
				const std::vector<uint8_t> now = scene.copy(f);
				size_t erased = 0;
				for (size_t k = 0; k < now.size(); ++k)
					if (now[k] == 0 && owner[k] != 0)
					{
						owner[k] = 0;
						++erased;
					}
				EXPECT_GT(erased, 100u);
				break;
			}
			case S::Undo:
			{
				ASSERT_TRUE(ui.pushButtonUndo->isEnabled());
				ui.pushButtonUndo->click();
				// What the undo brought back is on the map again.
				const uint8_t L = uint8_t(scene.algorithm->currentObjectLabel(f));
				const std::vector<uint8_t> now = scene.copy(f);
				for (size_t k = 0; k < now.size(); ++k)
					if (now[k] != 0 && now[k] != L && now[k] != L + 1 && now[k] != 255)
						owner[k] = now[k];
				break;
			}
			case S::NextFrame: scene.volume.image->selection().setFocus(f + 1); break;
			}
		}
	}
}
