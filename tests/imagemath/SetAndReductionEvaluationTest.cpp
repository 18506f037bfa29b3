// Assignment to image sets (per selected frame, one-frame sets broadcast, sets too short refused)
// and reductions to the maximum with and without arg-max.

#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"
#include "sdk/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	using namespace ImageMath;

	namespace
	{
		/// A set of `count` 3 × 2 frames of type T, frame f holding f·10 + i at element i.
		template <typename T> std::unique_ptr<SharedImageSet> rampSet(int count, int channels = 1)
		{
			auto set = std::make_unique<SharedImageSet>();
			for (int f = 0; f < count; ++f)
			{
				auto frame = std::make_shared<SharedImage>(ImageDescriptor(Utils::pixelTypeId<T>(), 3, 2, 1, channels));
				for (size_t i = 0; i < frame->mem()->elementCount(); ++i)
					frame->mem()->setValueAt(i, double(f * 10 + int(i)));
				set->add(frame);
			}
			return set;
		}

		double storedAt(const SharedImageSet& set, int frame, size_t index) { return set.mem(frame)->valueAt(index); }
	} // namespace

	TEST(ImageMathSetEvaluationConcurrency, BandLabelsEverySelectedFrame)
	{
		auto input = rampSet<float>(4);
		auto labels = rampSet<uint8_t>(4);
		// Frame 2 is left out, so it has to keep its ramp through both assignments below.
		labels->selection().setSelected({0, 1, 3});
		Array<SharedImageSet, float> v(*input);
		Array<SharedImageSet, uint8_t> out(*labels);
		// Frame f holds 10f .. 10f + 5: the band (11, 14) selects 12 and 13 of frame 1 only.
		out = Scalar<int>(1) + Scalar<int>(5) * cast<int>((v > 11.0) && (v < 14.0));
		for (int f : {0, 1, 3})
			for (size_t i = 0; i < 6; ++i)
				EXPECT_EQ(storedAt(*labels, f, i), f == 1 && (i == 2 || i == 3) ? 6 : 1) << f << " " << i;
		EXPECT_EQ(storedAt(*labels, 2, 4), 24); // not selected: unchanged

		// Adds to the labels stored by the first assignment. In frame 3 the open band (30, 32)
		// takes only 31, element 1, giving 1 + 2 = 3; element 0 holds 30 and stays at 1.
		out += Scalar<int>(2) * cast<int>((v > 30.0) && (v < 32.0));
		EXPECT_EQ(storedAt(*labels, 3, 1), 3);
		EXPECT_EQ(storedAt(*labels, 3, 0), 1);
		EXPECT_EQ(storedAt(*labels, 2, 1), 21);
	}

	namespace
	{
		/// Every step a task reached, in the order reported.
		class StepRecorder : public Progress
		{
		public:
			void onTaskUpdated(Task* task) override
			{
				// Slices may finish on several pool threads at once, so the lock guards the
				// append. Readers of steps take no lock and must wait until the task has ended.
				const std::lock_guard lock(m_mutex);
				steps.push_back(task->currentStep());
			}
			std::vector<int> steps;

		private:
			std::mutex m_mutex;
		};
	} // namespace

	TEST(ImageMathSetEvaluationConcurrency, AssignmentCountsTheVoxelsItWritesSliceBySlice)
	{
		// A 5 x 4 slice holds 20 voxels; the task has a step per voxel of the frames assigned.
		struct Case
		{
			const char* name;
			int frames;
			int slices;
			bool throughTheSet;
			bool everySliceSeen; // a frame of fewer than 9 slices is written on one thread, in order
		};
		const Case cases[] = {
		    {"a frame of 3 slices", 1, 3, false, true},
		    {"a frame of 12 slices, in parallel", 1, 12, false, false},
		    {"a set of three frames of 12 slices, on the call's pool", 3, 12, true, false},
		    {"a set of two frames of 2 slices, on the call's pool", 2, 2, true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			auto input = std::make_unique<SharedImageSet>();
			auto labels = std::make_unique<SharedImageSet>();
			for (int f = 0; f < c.frames; ++f)
			{
				input->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 5, 4, c.slices)));
				labels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 5, 4, c.slices)));
				for (size_t i = 0; i < input->mem(f)->elementCount(); ++i)
					input->mem(f)->setValueAt(i, double(i % 7));
			}
			const int total = 20 * c.slices * c.frames;
			StepRecorder recorder;
			{
				// The inner scope ends the task before the recorded steps are read; the recorder
				// is declared outside it because the task is handed a pointer to it.
				Progress::Task task(&recorder, total);
				WorkShare written(task, double(total));
				const auto band = [](const auto& v) { return Scalar<int>(3) * cast<int>((v > 1.0) && (v < 4.0)); };
				if (c.throughTheSet)
					Array<SharedImageSet, uint8_t>(*labels).assign(band(Array<SharedImageSet, float>(*input)), &written);
				else
					Array<SharedImage, uint8_t>(*labels->get(0)).assign(band(Array<SharedImage, float>(*input->get(0))), &written);
				EXPECT_EQ(task.currentStep(), total);
			}
			// The open band (1, 4) takes the values 2 and 3 of i % 7, which become 3 · 1; the rest
			// become 0.
			for (int f = 0; f < c.frames; ++f)
				for (size_t i = 0; i < labels->mem(f)->elementCount(); ++i)
					ASSERT_EQ(labels->mem(f)->valueAt(i), i % 7 == 2 || i % 7 == 3 ? 3 : 0) << f << " " << i;
			for (int step : recorder.steps)
				EXPECT_EQ(step % 20, 0) << "a step between two slices: " << step;
			if (c.everySliceSeen)
			{
				std::vector<int> expected;
				for (int z = 1; z <= c.slices; ++z)
					expected.push_back(20 * z);
				// One thread reports in order: three slices give exactly 20, 40, 60, with no extra
				// report when the task starts or ends.
				EXPECT_EQ(recorder.steps, expected);
			}
		}
	}

	TEST(ImageMathSetEvaluationConcurrency, OneFrameSetsServeEveryFrame)
	{
		auto input = rampSet<uint16_t>(1);
		auto labels = rampSet<uint8_t>(3);
		Array<SharedImageSet, uint16_t> v(*input);
		Array<SharedImageSet, uint8_t> out(*labels);
		out = Scalar<int>(0) + Scalar<int>(1) * cast<int>((v > 0.5) && (v < 2.5));
		for (int f = 0; f < 3; ++f)
			for (size_t i = 0; i < 6; ++i)
				EXPECT_EQ(storedAt(*labels, f, i), i == 1 || i == 2 ? 1 : 0);

		// A three-frame input into a one-frame target uses input frame 0 only.
		auto many = rampSet<uint16_t>(3);
		auto single = rampSet<uint8_t>(1);
		Array<SharedImageSet, uint16_t> w(*many);
		Array<SharedImageSet, uint8_t> one(*single);
		one = Scalar<int>(0) + Scalar<int>(1) * cast<int>((w > 0.5) && (w < 2.5));
		// Frames 1 and 2 of the input start at 10 and 20, outside the band, so reading either
		// would leave 0 here.
		EXPECT_EQ(storedAt(*single, 0, 1), 1);
		EXPECT_EQ(storedAt(*single, 0, 5), 0);
	}

	TEST(ImageMathSetEvaluationConcurrency, InputSetShorterThanTheTargetIsNeverReadPastItsEnd)
	{
		auto input = rampSet<float>(2);
		auto labels = rampSet<uint8_t>(3);
		Array<SharedImageSet, float> v(*input);
		Array<SharedImageSet, uint8_t> out(*labels);
		Log::Capture log(Log::Error);
		// The factor 0 makes the result 9 whatever the input holds, so the labels show only
		// whether a frame was written. Two input frames are not broadcast: target frame 2 has no
		// partner and keeps its 20.
		out = Scalar<int>(9) + Scalar<int>(0) * cast<int>((v > 0.0) && (v < 1.0));
		EXPECT_EQ(storedAt(*labels, 0, 0), 9);
		EXPECT_EQ(storedAt(*labels, 1, 0), 9);
		EXPECT_EQ(storedAt(*labels, 2, 0), 20); // refused, logged
		EXPECT_TRUE(log.contains("missing", Log::Error));
	}

	TEST(ImageMathSetEvaluationConcurrency, EmptyTargetSetDoesNothing)
	{
		SharedImageSet empty;
		auto input = rampSet<float>(2);
		Array<SharedImageSet, uint8_t> out(empty);
		Array<SharedImageSet, float> v(*input);
		// An empty target is a legitimate no-op: not even a warning may be logged.
		Log::Capture log(Log::Warning);
		out = Scalar<int>(1) + Scalar<int>(1) * cast<int>((v > 0.0) && (v < 1.0));
		EXPECT_TRUE(log.messages().empty());
	}

	TEST(ImageMathDispatchConcurrency, FailingTasksAreLoggedAndWaitedFor)
	{
		std::unique_ptr<Threading::ThreadPool> pool;
		std::atomic<int> finished = 0;
		Log::Capture log(Log::Error);
		// The pool pointer starts out null and is filled by dispatching. The index is captured by
		// value because a task may run after the loop has moved on; the counter is shared by
		// reference and must outlive the tasks.
		for (int i = 0; i < 6; ++i)
			internal::dispatchThread(
			    [&finished, i]
			    {
				    // Counting before the throw lets the failing tasks 1, 3 and 5 count too, so a
				    // total of 6 shows that each ran.
				    ++finished;
				    if (i % 2)
					    throw std::runtime_error("task " + std::to_string(i));
			    },
			    pool);
		ASSERT_TRUE(pool);
		pool->waitUntilFinished(0);
		// The pool is declared before the counter and the log and would be destroyed after them;
		// resetting it here ends it while both still exist.
		pool.reset();
		EXPECT_EQ(finished, 6);
		EXPECT_TRUE(log.contains("task 3", Log::Error));
	}

	TEST(ImageMathReduction, MaximaPerChannelWithAndWithoutPositions)
	{
		auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 2, 2, 2));
		MemImage* mem = frame->mem();
		// All values are negative, so a maximum wrongly started at 0 would show.
		for (size_t i = 0; i < mem->elementCount(); ++i)
			mem->setValueAt(i, -100.0 - double(i));
		mem->setValue(-3.0, 2, 1, 0, 0);  // channel 0 maximum at (2, 1, 0)
		mem->setValue(-3.0, 0, 0, 1, 0);  // equal later: the first stays
		mem->setValue(-7.5, 1, 0, 1, 1);  // channel 1 maximum at (1, 0, 1)
		// NaN must neither win nor spoil the maximum of its channel.
		mem->setValueAt(5, std::numeric_limits<double>::quiet_NaN());
		Array<SharedImage> leaf(*frame);
		const auto expression = leaf * Scalar<int>(1);

		const Eigen::VectorXd plain = expression.max();
		// The list starts with one entry to show that max() appends a position per channel and
		// clears nothing: 1 + 2 = 3.
		std::vector<Eigen::Vector4i> positions{Eigen::Vector4i(9, 9, 9, 9)};
		const Eigen::VectorXd located = expression.max(&positions);
		ASSERT_EQ(plain.size(), 2);
		EXPECT_EQ(plain[0], -3.0);
		EXPECT_EQ(plain[1], -7.5);
		EXPECT_EQ(located, plain);
		ASSERT_EQ(positions.size(), 3u);
		EXPECT_EQ(positions[0], Eigen::Vector4i(9, 9, 9, 9));
		EXPECT_EQ(positions[1], Eigen::Vector4i(2, 1, 0, 0));
		// The fourth component stays 0 for channel 1 as well; the channel is told by the order of
		// the entries.
		EXPECT_EQ(positions[2], Eigen::Vector4i(1, 0, 1, 0));
	}

	TEST(ImageMathReduction, ColourDeviationGivesTheLargestQualifyingColumn)
	{
		// Grey pixels deviate by 0, coloured ones by more than the threshold.
		auto colour = TypedImage<float>::create(Eigen::Vector3i(6, 3, 1), 3);
		ASSERT_TRUE(colour);
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 6; ++x)
				for (int c = 0; c < 3; ++c)
					colour->at(x, y, 0, c) = (x == 4 && y == 1) || (x == 1 && y == 2) ? float(c * 20) : 50.0f;
		auto fluoro = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, 6, 3, 1, 3));
		const auto deviation = [&](float threshold)
		{
			Array<TypedImage<float>, float> A(colour.get());
			const internal::ChannelSwizzleViewTpl S(A, {0, 1, 2});
			// The length over the root of 3, spread to three channels, is compared with each
			// channel. Grey 50, 50, 50 gives 50 and a deviation of 0; coloured 0, 20, 40 gives
			// about 25.8 and a sum of about 45.8, above 0.1.
			const auto L = internal::ChannelReductionTpl(S, ImgOps::length()).streamChannels(3) / 1.7320508075688772;
			const auto C = (L - S).abs().channelSum();
			// The comparison acts as a factor of 0 or 1 on the x coordinate, so columns 4 and 1
			// qualify and 4 wins. The maximum is evaluated here, before the local leaf and views
			// go out of scope.
			return ((C > threshold) * makeCoordinates(*fluoro, CoordinateType::Pixel).x()).max();
		};
		const Eigen::VectorXd found = deviation(0.1f);
		ASSERT_EQ(found.size(), 1);
		EXPECT_EQ(found[0], 4.0);
		// With nothing qualifying each product is 0, which can't be told from column 0 being the
		// only match.
		EXPECT_EQ(deviation(1e6f)[0], 0.0);
	}

	TEST(ImageMathReduction, CoordinatesBeyondTheThirdChannelAreOne)
	{
		auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 3, 2, 1));
		const auto coordinates = makeCoordinates(*frame, CoordinateType::Pixel);
		EXPECT_EQ(coordinates.eval(0, Eigen::Vector4i(3, 2, 1, 3)), 1.0);
		EXPECT_EQ(coordinates.eval(0, Eigen::Vector4i(3, 2, 1, 1)), 2.0);
		frame->setSpacing(Eigen::Vector3d(2, 1, 1), true);
		const auto image = makeCoordinates(*frame, CoordinateType::Image);
		EXPECT_EQ(image.eval(0, Eigen::Vector4i(0, 0, 0, 0)), -3.0); // (0 − 2 + 0.5) × 2
		const auto texture = makeCoordinates(*frame, CoordinateType::Texture);
		EXPECT_EQ(texture.eval(0, Eigen::Vector4i(1, 0, 0, 0)), 0.375); // (1 + 0.5) / 4
		const Eigen::VectorXd maxima =
		    internal::ChannelSwizzleViewTpl(coordinates, {0, 1, 2, 3}).max();
		// In a 4 × 3 × 2 frame the last pixel is (3, 2, 1), unaffected by the doubled spacing, and
		// the constant fourth channel gives 1.
		EXPECT_EQ(maxima, Eigen::Vector4d(3, 2, 1, 1));
	}
} // namespace Quorvane
