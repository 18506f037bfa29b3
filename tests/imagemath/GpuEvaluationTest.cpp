// The GPU path on the headless context, against the CPU path on the same data: every expression
// shape on random unsigned 8-bit and float frames, reductions, and the cases where the GPU path
// declines. Results agree exactly: the GPU takes only expressions whose float values are the
// CPU's (integer frames here); over float frames it leaves the arithmetic to the CPU.

#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "tests/sdk/gl/GlTestSupport.h"
#include "tests/support/UserLocale.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Quorvane
{
	using namespace ImageMath;
	using Testing::GlTest;

	namespace
	{
		constexpr int width = 7, height = 5, slices = 9;

		/// The same random frame twice: one with a GPU copy, one on the CPU only.
		struct FramePair
		{
			std::shared_ptr<SharedImage> gpu;
			std::shared_ptr<SharedImage> cpu;
		};

		FramePair randomPair(PixelType type, unsigned seed, int channels = 1, double low = 0.0, double high = 255.0)
		{
			const ImageDescriptor descriptor(type, width, height, slices, channels);
			auto cpu = std::make_shared<SharedImage>(descriptor);
			std::mt19937 engine(seed);
			std::uniform_real_distribution<double> values(low, high);
			MemImage* mem = cpu->mem();
			for (size_t i = 0; i < mem->elementCount(); ++i)
				mem->setValueAt(i, Utils::isIntegralPixelType(type) ? std::floor(values(engine)) : values(engine));
			auto gpu = std::shared_ptr<SharedImage>(cpu->clone());
			EXPECT_TRUE(gpu->gl());
			EXPECT_TRUE(gpu->hasGl());
			return {gpu, cpu};
		}

		/// Runs `assign(frames)` once on the GPU frames and once on the CPU frames, checks whether
		/// the GPU took its target, and compares the targets element by element, exactly.
		void expectSameResults(const FramePair& target, const std::function<void(bool gpu)>& assign, bool gpuTakesIt)
		{
			assign(true);
			EXPECT_EQ(!target.gpu->hasMem(), gpuTakesIt) << "the GPU path ran: " << !target.gpu->hasMem();
			assign(false);
			const MemImage* g = target.gpu->mem();
			const MemImage* c = target.cpu->mem();
			ASSERT_TRUE(g && c);
			for (size_t i = 0; i < c->elementCount(); ++i)
			{
				if (!std::isnan(c->valueAt(i)) || !std::isnan(g->valueAt(i)))
				{
					ASSERT_EQ(g->valueAt(i), c->valueAt(i)) << "element " << i;
				}
			}
		}

		SharedImage& pick(const FramePair& pair, bool gpu) { return gpu ? *pair.gpu : *pair.cpu; }

		/// The sum of the first N frames, each its own leaf.
		template <size_t N> auto sumOfLeaves(const std::vector<std::shared_ptr<SharedImage>>& frames)
		{
			if constexpr (N == 1)
				return Array<SharedImage>(*frames[0]);
			else
				return sumOfLeaves<N - 1>(frames) + Array<SharedImage>(*frames[N - 1]);
		}
	} // namespace

	class ImageMathGpu : public GlTest
	{
	};

	TEST_F(ImageMathGpu, DifferenceAndClampedDifference)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const bool onGpu = type == PixelType::UByte;
			const FramePair a = randomPair(type, 1), b = randomPair(type, 2), d = randomPair(type, 3);
			expectSameResults(
			    d,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(d, gpu));
				    target = Array<SharedImage>(pick(a, gpu)) - Array<SharedImage>(pick(b, gpu));
			    },
			    onGpu);

			const FramePair m = randomPair(type, 4);
			expectSameResults(
			    m,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(m, gpu));
				    Array<SharedImage> r(pick(a, gpu)), c(pick(b, gpu));
				    target = cast<uint8_t>(ImageMath::max(cast<float>(r) - cast<float>(c), Scalar<float>(0.0f)));
			    },
			    onGpu);
		}
	}

	TEST_F(ImageMathGpu, IntensityBandAndAccumulation)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const FramePair v = randomPair(type, 5), labels = randomPair(PixelType::UByte, 6);
			expectSameResults(
			    labels,
			    [&](bool gpu)
			    {
				    Array<SharedImage, uint8_t> out(pick(labels, gpu));
				    if (type == PixelType::UByte)
				    {
					    Array<SharedImage, uint8_t> in(pick(v, gpu));
					    out = Scalar<int>(7) + Scalar<int>(3) * cast<int>((in > 40.5) && (in < 180.5));
					    out += Scalar<int>(100) * cast<int>((in > 90.5) && (in < 120.5));
				    }
				    else
				    {
					    Array<SharedImage, float> in(pick(v, gpu));
					    out = Scalar<int>(7) + Scalar<int>(3) * cast<int>((in > 40.5) && (in < 180.5));
					    out += Scalar<int>(100) * cast<int>((in > 90.5) && (in < 120.5));
				    }
			    },
			    type == PixelType::UByte);
		}
	}

	TEST_F(ImageMathGpu, InPlaceProductWithStreamedChannels)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const FramePair colour = randomPair(type, 7, 4), mask = randomPair(PixelType::UByte, 8, 1, 0.0, 2.0);
			expectSameResults(
			    colour,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(colour, gpu));
				    target *= Array<SharedImage, uint8_t>(pick(mask, gpu)).streamChannels(4);
			    },
			    type == PixelType::UByte);
		}
	}

	TEST_F(ImageMathGpu, ChannelNodesAndCoordinates)
	{
		// Lengths and quotients are rounded otherwise in float: the CPU computes them.
		const FramePair colour = randomPair(PixelType::Float, 9, 3, -50.0, 50.0);
		const FramePair out = randomPair(PixelType::Float, 10);
		expectSameResults(
		    out,
		    [&](bool gpu)
		    {
			    Array<SharedImage> S(pick(colour, gpu));
			    const auto L = internal::ChannelReductionTpl(S, ImgOps::length()).streamChannels(3) / 1.7320508075688772;
			    const auto C = (L - S).abs().channelSum();
			    const auto G = makeCoordinates(pick(colour, gpu), CoordinateType::Pixel);
			    Array<SharedImage> target(pick(out, gpu));
			    target = (C > 40.0) * (internal::ChannelSwizzleViewTpl(G, {0}) + internal::ChannelSwizzleViewTpl(G, {2})) +
			             internal::ChannelSwizzleViewTpl(S, {2});
		    },
		    false);

		// Sums, differences, comparisons and voxel indices of integers are exact on the GPU.
		const FramePair bytes = randomPair(PixelType::UByte, 16, 3), shorts = randomPair(PixelType::Short, 17);
		expectSameResults(
		    shorts,
		    [&](bool gpu)
		    {
			    Array<SharedImage, uint8_t> S(pick(bytes, gpu));
			    const auto C = (S.x().streamChannels(3) - S).abs().channelSum();
			    const auto G = makeCoordinates(pick(bytes, gpu), CoordinateType::Pixel);
			    Array<SharedImage> target(pick(shorts, gpu));
			    target = (C > 40.0) * (internal::ChannelSwizzleViewTpl(G, {0}) + internal::ChannelSwizzleViewTpl(G, {2})) +
			             internal::ChannelSwizzleViewTpl(S, {2}) - Scalar<int>(200);
		    },
		    true);
	}

	// Integer casts on the GPU truncate into a saturated int and keep the low bits as the CPU
	// does; the results land in a float frame. Casts to 32-bit integers of any float value may
	// exceed what float holds exactly: the CPU takes them.
	TEST_F(ImageMathGpu, IntegerCastsSaturateLikeTheCpu)
	{
		const double nan = std::numeric_limits<double>::quiet_NaN();
		const std::array<double, 8> values = {1e10, -1e10, 2.7, -2.7, 200.0, 40000.0, 70000.0, nan};
		const auto floatFrame = [](const std::array<double, 8>& content)
		{
			SharedImage cpu(ImageDescriptor(PixelType::Float, 8, 1, 1, 1));
			for (size_t i = 0; i < content.size(); ++i)
				cpu.mem()->setValueAt(i, content[i]);
			auto gpu = std::shared_ptr<SharedImage>(cpu.clone());
			EXPECT_TRUE(gpu->gl());
			return gpu;
		};
		const auto source = floatFrame(values);
		// Read through a normalised texture, whose shader text scales by 255.
		SharedImage bytesCpu(ImageDescriptor(PixelType::UByte, 8, 1, 1, 1));
		const std::array<double, 8> byteValues = {0, 1, 2, 127, 128, 200, 254, 255};
		for (size_t i = 0; i < byteValues.size(); ++i)
			bytesCpu.mem()->setValueAt(i, byteValues[i]);
		const auto bytes = std::shared_ptr<SharedImage>(bytesCpu.clone());
		EXPECT_TRUE(bytes->gl());
		struct Case
		{
			const char* name;
			std::function<void(Array<SharedImage, float>&, const Array<SharedImage, float>&)> assign;
			std::array<double, 8> expected;
			bool onGpu;
			/// The C library's locale the row runs under, as a toolkit sets the user's.
			const char* locale = "C";
		};
		const Case cases[] = {
		    {"int", [](auto& t, const auto& v) { t = cast<int>(v); },
		     {2147483647.0, -2147483648.0, 2, -2, 200, 40000, 70000, 0}, false},
		    {"uint8", [](auto& t, const auto& v) { t = cast<uint8_t>(v); }, {255, 0, 2, 254, 200, 64, 112, 0}, true},
		    {"int8", [](auto& t, const auto& v) { t = cast<int8_t>(v); }, {-1, 0, 2, -2, -56, 64, 112, 0}, true},
		    {"uint16", [](auto& t, const auto& v) { t = cast<uint16_t>(v); }, {65535, 0, 2, 65534, 200, 40000, 4464, 0}, true},
		    {"int16", [](auto& t, const auto& v) { t = cast<int16_t>(v); }, {-1, 0, 2, -2, 200, -25536, 4464, 0}, true},
		    {"uint32", [](auto& t, const auto& v) { t = cast<uint32_t>(v); },
		     {4294967295.0, 0, 2, 0, 200, 40000, 70000, 0}, false},
		    {"uint8 texture under a decimal comma", [&](auto& t, const auto&) { t = cast<float>(Array<SharedImage, uint8_t>(*bytes)); },
		     byteValues, true, "de_DE.UTF-8"},
		};
		std::vector<std::string> missing;
		for (const Case& c : cases)
		{
			TestSupport::UserLocale locale(c.locale);
			if (!locale.active())
			{
				missing.push_back(c.locale);
				continue;
			}
			const auto out = floatFrame({});
			// Leaves of a declared element type: one typed loop per cast.
			Array<SharedImage, float> target(*out);
			c.assign(target, Array<SharedImage, float>(*source));
			EXPECT_EQ(!out->hasMem(), c.onGpu) << c.name << ": the GPU path ran: " << !out->hasMem();
			for (size_t i = 0; i < values.size(); ++i)
				EXPECT_EQ(out->mem()->valueAt(i), double(float(c.expected[i]))) << c.name << ", value " << values[i];
		}
		if (!missing.empty())
			GTEST_SKIP() << TestSupport::missingLocales(missing);
	}

	TEST_F(ImageMathGpu, ReductionsAgreeWithTheCpu)
	{
		const FramePair colour = randomPair(PixelType::UShort, 11, 2, 0.0, 65535.0);
		const auto reduce = [&](bool gpu, std::vector<Eigen::Vector4i>* positions)
		{
			Array<SharedImage> leaf(pick(colour, gpu));
			return (leaf * Scalar<float>(2.0f) - Scalar<double>(0.5)).max(positions);
		};
		Eigen::VectorXd direct;
		const auto expression = Array<SharedImage>(*colour.gpu) * Scalar<float>(2.0f) - Scalar<double>(0.5);
		EXPECT_TRUE(internal::ReductionWrapperTpl(expression, ImgOps::max()).reduceGl(direct, nullptr))
		    << "the GPU path did not run";
		std::vector<Eigen::Vector4i> gpuPositions, cpuPositions;
		const Eigen::VectorXd onGpu = reduce(true, &gpuPositions);
		const Eigen::VectorXd onCpu = reduce(false, &cpuPositions);
		ASSERT_EQ(onGpu.size(), 2);
		EXPECT_EQ(onGpu, onCpu);
		EXPECT_EQ(gpuPositions, cpuPositions);
		EXPECT_EQ(reduce(true, nullptr), onGpu);
		EXPECT_EQ(direct, onGpu);
	}

	// The maximum follows the CPU's rule (the right value only where the left one is smaller) with
	// a constant on either side; over a float frame it stays on the CPU, which keeps NaN on the left.
	TEST_F(ImageMathGpu, MaximumWithAConstantOnEitherSide)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const FramePair a = randomPair(type, 12), out = randomPair(type, 13);
			if (type == PixelType::Float)
				for (SharedImage* frame : {a.gpu.get(), a.cpu.get()})
				{
					frame->mem()->setValueAt(0, std::numeric_limits<double>::quiet_NaN());
					frame->setDirtyMem();
				}
			expectSameResults(
			    out,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(out, gpu));
				    target = ImageMath::max(Scalar<float>(100.0f), Array<SharedImage>(pick(a, gpu))) -
				             ImageMath::max(Array<SharedImage>(pick(a, gpu)), Scalar<int>(50));
			    },
			    type == PixelType::UByte);
		}
	}

	TEST_F(ImageMathGpu, ProgramThatDoesNotBuildFallsBackToTheCpu)
	{
		// One sampler per leaf: more leaves than GL offers texture units, so the program fails.
		constexpr size_t leafCount = 200;
		std::vector<std::shared_ptr<SharedImage>> frames;
		for (size_t i = 0; i < leafCount; ++i)
			frames.push_back(randomPair(PixelType::UByte, unsigned(100 + i), 1, 0.0, 2.0).gpu);
		const FramePair out = randomPair(PixelType::UByte, 99);
		Log::Capture log(Log::Error);
		Array<SharedImage> target(*out.gpu);
		target = sumOfLeaves<leafCount>(frames);
		EXPECT_TRUE(out.gpu->hasMem());
		EXPECT_FALSE(out.gpu->hasGl());
		for (size_t i = 0; i < out.gpu->mem()->elementCount(); ++i)
		{
			double sum = 0.0;
			for (const auto& frame : frames)
				sum += frame->mem()->valueAt(i);
			ASSERT_EQ(out.gpu->mem()->valueAt(i), std::fmod(sum, 256.0)) << "element " << i;
		}
	}

	// Starts a thread of its own (no GL context there), so it also runs under the thread checker.
	using ImageMathGpuConcurrency = ImageMathGpu;

	TEST_F(ImageMathGpuConcurrency, DeclinesWithoutContextOrGpuCopyOrForCpuOnlyTypes)
	{
		const FramePair a = randomPair(PixelType::UByte, 14), out = randomPair(PixelType::Float, 15);
		Array<SharedImage> target(*out.gpu);
		// The leaf declares its element type: a run-time-typed one over bytes would not fit the
		// float target, which the CPU refuses.
		const auto expression = Array<SharedImage, uint8_t>(*a.gpu) * Scalar<float>(2.0f);
		bool onWorker = true;
		std::thread([&] { onWorker = target.assignGl(expression); }).join();
		EXPECT_FALSE(onWorker);

		Array<SharedImage> cpuTarget(*out.cpu); // no GPU copy, expression optional on the GPU
		EXPECT_FALSE(cpuTarget.assignGl(expression));

		auto ints = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Int, width, height, slices, 1));
		ASSERT_TRUE(ints->gl());
		Array<SharedImage> intTarget(*ints);
		EXPECT_FALSE(intTarget.assignGl(expression));

		// Half floats: the GPU copy holds less than the float the CPU evaluates in.
		auto halves = std::make_shared<SharedImage>(ImageDescriptor(PixelType::HFloat, width, height, slices, 1));
		ASSERT_TRUE(halves->gl());
		EXPECT_FALSE(Array<SharedImage>(*halves).assignGl(expression));
		// A leaf that declares another element type than its frame's: the CPU refuses it.
		EXPECT_FALSE((Array<SharedImage, uint8_t>(*out.gpu).assignGl(expression)));
		// Values that float does not hold as the CPU computes them.
		EXPECT_FALSE(target.assignGl(Array<SharedImage, uint8_t>(*a.gpu) * Scalar<double>(0.1)));
		EXPECT_FALSE(target.assignGl(Array<SharedImage, uint8_t>(*a.gpu) * Array<SharedImage, uint8_t>(*a.gpu) * Scalar<int>(1001)));
		// A run-time-typed leaf over another element type than the target's.
		EXPECT_FALSE(target.assignGl(Array<SharedImage>(*a.gpu) * Scalar<float>(2.0f)));
		EXPECT_FALSE(target.assignGl(Array<SharedImage>(*out.gpu) + Scalar<float>(1.0f)));

		EXPECT_TRUE(target.assignGl(expression));
		EXPECT_EQ(out.gpu->mem()->valueAt(3), float(2.0 * a.cpu->mem()->valueAt(3)));
	}

	TEST_F(ImageMathGpu, ConstantsSetTheirUniformUnderTheExchangedLeadingPrefix)
	{
		GL::ImageProgram program(GL::ShaderSource::fromText(
		    "uniform float tscalard0;\nuniform int tscalari0;\nout vec4 o;\n"
		    "void main() { o = vec4(tscalard0 + float(tscalari0)); }\n"));
		ASSERT_TRUE(program.isValid());
		const Scalar<double> d(2.5);
		const Scalar<int> i(3);
		internal::TaggingMap tags;
		internal::CounterMap counters;
		d.tagAndAssignNames(tags, counters, "s");
		i.tagAndAssignNames(tags, counters, "s");
		EXPECT_EQ(d.uniformName(), "sscalard0");
		ASSERT_TRUE(program.enable());
		EXPECT_TRUE(d.setArguments(program, {}, "t"));
		EXPECT_TRUE(i.setArguments(program, {}, "t"));
		float value = 0.0f;
		int integer = 0;
		glGetUniformfv(program.id(), glGetUniformLocation(program.id(), "tscalard0"), &value);
		glGetUniformiv(program.id(), glGetUniformLocation(program.id(), "tscalari0"), &integer);
		EXPECT_EQ(value, 2.5f);
		EXPECT_EQ(integer, 3);
		program.disable();
	}
} // namespace Quorvane
