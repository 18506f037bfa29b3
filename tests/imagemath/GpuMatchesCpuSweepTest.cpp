// The GPU path against the CPU path on seeded random expressions: frames of every element type
// filled with random and special values (±0, ±inf, NaN, the type's extremes, subnormals, values
// near rounding ties), raw or through value mappings, constants inside and outside float's range,
// run-time-typed leaves over frames of the target's element type or of others (which the CPU
// refuses), and maxima of zeros of opposite sign.
// Each expression is assigned (or reduced) once over frames with a GPU copy, where the GPU may
// take it, and once over the same frames without, where the CPU evaluates it; the results must
// agree bit for bit (NaN equal to NaN), whichever path ran.

#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Quorvane
{
	using namespace ImageMath;

	namespace
	{
		constexpr double sweepInf = std::numeric_limits<double>::infinity();
		constexpr double sweepNan = std::numeric_limits<double>::quiet_NaN();

		/// Values every frame starts with, clamped into its type; random ones follow.
		const std::vector<double> sweepSpecialValues = {
		    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.5, -2.5, 0.49999997, -128.499996, 127.5, 255.5, 65504.0, 70000.0,
		    16777217.0, 2147483647.0, -2147483648.0, 4294967295.0, 1e38, -1e38, 3.4028234663852886e38,
		    1.1754943508222875e-38, 1.401298464324817e-45, -1.401298464324817e-45, sweepInf, -sweepInf, sweepNan,
		    1e300, -1e300, 1e-300};

		// One frame has 8 x 4 x 2 = 64 elements: the 30 special values, then 34 random ones. With
		// fewer than 30 elements the last special values would drop out unnoticed.
		constexpr int sweepWidth = 8, sweepHeight = 4, sweepSlices = 2;

		/// `value` as the element type of `type` holds it: integers rounded and clamped into
		/// range, floats rounded to float (half floats hold floats in CPU memory).
		template <typename T> T sweepElement(double value)
		{
			// Integers are clamped before the conversion because C++ leaves converting an
			// out-of-range double undefined. For uint8_t, 255.5 rounds to 256 and becomes 255, and
			// -1 becomes 0; for int8_t, -128.499996 rounds to -128, which is the lower limit
			// itself.
			if constexpr (std::is_integral_v<T>)
			{
				// NaN compares false with both limits and would reach the conversion at the end,
				// so it is turned into 0 first.
				if (std::isnan(value))
					return 0;
				const double r = std::round(value);
				if (r <= double(std::numeric_limits<T>::lowest()))
					return std::numeric_limits<T>::lowest();
				if (r >= double(std::numeric_limits<T>::max()))
					return std::numeric_limits<T>::max();
				return T(r);
			}
			else
				return T(value);
		}

		/// A frame of `type` with special values first, then random ones: whole numbers across
		/// the type's range, or for floating types magnitudes from 1e-40 to 1e40 and near-ties.
		std::shared_ptr<SharedImage> sweepFrame(PixelType type, std::mt19937& engine, double shift, double scale)
		{
			auto frame = std::make_shared<SharedImage>(ImageDescriptor(type, sweepWidth, sweepHeight, sweepSlices, 1));
			MemImage* mem = frame->mem();
			// The mapping belongs to the image, while the loop below writes stored elements
			// through the raw pointer. The special values are thus what the memory holds, not what
			// a mapped leaf reads.
			mem->setShift(shift);
			mem->setScale(scale);
			std::uniform_real_distribution<double> unit(0.0, 1.0), exponent(-40.0, 40.0);
			std::uniform_int_distribution<int> pick(0, 3);
			const bool integral = Utils::isIntegralPixelType(type);
			// The switch uses the memory image's own type, not `type`: a half float frame keeps
			// floats in CPU memory, and T must match the buffer that is written.
			Utils::typeSwitch(mem->descriptor().pixelType,
			                  [&]<typename T>()
			                  {
				                  T* data = static_cast<T*>(mem->pointer());
				                  for (size_t i = 0; i < mem->elementCount(); ++i)
				                  {
					                  // After the special values about a quarter of the draws are
					                  // tame: whole numbers from -256 to 255, or for floating
					                  // types halves from -99.5 to 99.5. The others span the
					                  // type's range or 80 decades of magnitude. Negative draws
					                  // for unsigned types are clamped to 0 by sweepElement.
					                  double value = 0.0;
					                  if (i < sweepSpecialValues.size())
						                  value = sweepSpecialValues[i];
					                  else if (integral)
						                  value = pick(engine) == 0
						                              ? std::floor(unit(engine) * 512.0 - 256.0)
						                              : double(std::numeric_limits<T>::lowest()) +
						                                    std::floor(unit(engine) * (double(std::numeric_limits<T>::max()) -
						                                                               double(std::numeric_limits<T>::lowest())));
					                  else
						                  value = pick(engine) == 0 ? std::floor(unit(engine) * 200.0 - 100.0) + 0.5
						                                            : (unit(engine) < 0.5 ? -1.0 : 1.0) *
						                                                  std::pow(10.0, exponent(engine));
					                  data[i] = sweepElement<T>(value);
				                  }
			                  });
			return frame;
		}

		/// Element i of a frame's CPU image as its bytes, NaN of any payload as one pattern.
		std::string sweepBits(const MemImage& mem, size_t i)
		{
			// NaN payloads may differ between the paths, so they all map to one text. At three
			// bytes it cannot equal the bytes of a real element, which take 1, 2, 4 or 8.
			if (std::isnan(mem.valueAt(i)))
				return "nan";
			size_t size = 0;
			Utils::typeSwitch(mem.descriptor().pixelType, [&]<typename T>() { size = sizeof(T); });
			const char* bytes = static_cast<const char*>(mem.pointer()) + i * size;
			// The length is passed explicitly because elements contain zero bytes. Comparing bytes
			// tells 0.0 from -0.0, which == would call equal.
			return std::string(bytes, size);
		}

		/// Constants: ones float holds exactly, ones it does not, special ones and random ones.
		double sweepConstant(std::mt19937& engine)
		{
			static const std::vector<double> pool = {0.0,   -0.0,   1.0,         -1.0,        0.5,     2.0,  3.0,
			                                         0.25,  1e300,  1e-45,       1e45,        1e-300,  0.1,  -128.499996,
			                                         0.499999, 65504.0, 16777217.0, 1e38,     255.5,   -1024.0,
			                                         sweepNan, sweepInf, -sweepInf};
			// The index runs four past the pool's 23 entries, 0 to 26. Indices 23 and 25 give a
			// random whole number from -300 to 299, 24 and 26 such a number in eighths; float
			// holds both kinds exactly.
			std::uniform_int_distribution<size_t> index(0, pool.size() + 3);
			std::uniform_real_distribution<double> unit(-300.0, 300.0);
			const size_t i = index(engine);
			return i < pool.size() ? pool[i] : std::floor(unit(engine)) * (i % 2 ? 1.0 : 0.125);
		}

		/// `value` as a float constant: rounded, infinite beyond float's range.
		float sweepFloat(double value)
		{
			// Converting a finite double beyond float's range is undefined in C++, so the infinity
			// is chosen by hand: 1e300 becomes +inf. NaN and infinities fail isfinite and convert
			// as they are.
			if (std::isfinite(value) && std::abs(value) > double(std::numeric_limits<float>::max()))
				return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
			return float(value);
		}

		int sweepInteger(std::mt19937& engine)
		{
			// The smallest int is written as a difference because 2147483648 does not fit an int
			// literal. 16777217 is 2^24 + 1, the first whole number that float cannot hold.
			static const std::vector<int> pool = {0, 1, -1, 3, 255, 65536, 16777217, 2147483647, -2147483647 - 1};
			// The index goes two past the pool's nine entries: 9 gives 9 * 37 - 100 = 233 and 10
			// gives 270.
			std::uniform_int_distribution<size_t> index(0, pool.size() + 1);
			const size_t i = index(engine);
			return i < pool.size() ? pool[i] : int(i) * 37 - 100;
		}

		/// Raw leaves, the identity mapping, or a mapping (shift, scale).
		struct SweepMapping
		{
			// Passed to the leaf's constructor beside the frame. The frame carries shift and scale
			// in either case; this flag settles whether the leaf applies them.
			bool raw;
			double shift;
			double scale;
		};
		const std::vector<SweepMapping> sweepMappings = {
		    {true, 0.0, 1.0}, {false, 0.0, 1.0}, {false, 1024.0, 1.0}, {false, 0.25, 2.0}, {false, 0.1, 3.0}};

		/// One expression shape: leaves a, b (run-time typed), u (declared unsigned 8-bit, over a
		/// frame of that type whatever the others' type), the target t (its frame read too where
		/// the shape says so), two constants and two integers.
		struct SweepInputs
		{
			// References to leaves that live in the test's loop body, so a shape may use them only
			// during its call. Only t is not const, since it is the one assigned to.
			Array<SharedImage>& t;
			const Array<SharedImage>& a;
			const Array<SharedImage>& b;
			const Array<SharedImage, uint8_t>& u;
			double c0, c1;
			int k0, k1;
		};
		struct SweepShape
		{
			const char* name;
			// Each shape has an expression type of its own; the function wrapper hides it, so that
			// one table and one loop can run them all.
			std::function<void(SweepInputs&)> assign;
		};

		// The order of entries matters: one random engine runs through the whole sweep, so
		// inserting a shape changes the draws of all cases after it. A constant meant for
		// Scalar<float> goes through sweepFloat first, as the pool holds values beyond float's
		// range.
		const std::vector<SweepShape> sweepShapes = {
		    {"a - b", [](SweepInputs& in) { in.t = in.a - in.b; }},
		    {"a * b", [](SweepInputs& in) { in.t = in.a * in.b; }},
		    {"a * c0 / c0", [](SweepInputs& in) { in.t = in.a * Scalar<double>(in.c0) / in.c0; }},
		    {"a * c0 * c1", [](SweepInputs& in) { in.t = in.a * Scalar<double>(in.c0) * Scalar<double>(in.c1); }},
		    {"c0 / a", [](SweepInputs& in) { in.t = internal::BinaryOpTpl(Scalar<double>(in.c0), in.a, ImgOps::divide()); }},
		    {"max(a, c0)", [](SweepInputs& in) { in.t = ImageMath::max(in.a, Scalar<double>(in.c0)); }},
		    {"max(c0, a)", [](SweepInputs& in) { in.t = ImageMath::max(Scalar<float>(sweepFloat(in.c0)), in.a); }},
		    {"max(a, b)", [](SweepInputs& in) { in.t = ImageMath::max(in.a, in.b); }},
		    {"uint8(max(float a - float b, 0))",
		     [](SweepInputs& in)
		     { in.t = cast<uint8_t>(ImageMath::max(cast<float>(in.a) - cast<float>(in.b), Scalar<float>(0.0f))); }},
		    {"k0 + k1 * int(a > c0 && a < c1)",
		     [](SweepInputs& in)
		     { in.t = Scalar<int>(in.k0) + Scalar<int>(in.k1) * cast<int>((in.a > in.c0) && (in.a < in.c1)); }},
		    {"t + c0", [](SweepInputs& in) { in.t = in.t + Scalar<double>(in.c0); }},
		    {"t *= b", [](SweepInputs& in) { in.t *= in.b; }},
		    {"abs(a - b) + k0", [](SweepInputs& in) { in.t = (in.a - in.b).abs() + Scalar<int>(in.k0); }},
		    {"a + c0", [](SweepInputs& in) { in.t = in.a + Scalar<double>(in.c0); }},
		    {"int(a) * k0", [](SweepInputs& in) { in.t = cast<int>(in.a) * Scalar<int>(in.k0); }},
		    {"int8(a) + uint16(b) - uint32(a)",
		     [](SweepInputs& in) { in.t = cast<int8_t>(in.a) + cast<uint16_t>(in.b) - cast<uint32_t>(in.a); }},
		    {"a", [](SweepInputs& in) { in.t = in.a; }},
		    {"float a * float b + float a",
		     [](SweepInputs& in) { in.t = cast<float>(in.a) * cast<float>(in.b) + cast<float>(in.a); }},
		    {"channel sum of a - k0", [](SweepInputs& in) { in.t = in.a.channelSum() - Scalar<int>(in.k0); }},
		    {"k0 + k1 * int(u > c0 && u < c1)",
		     [](SweepInputs& in)
		     { in.t = Scalar<int>(in.k0) + Scalar<int>(in.k1) * cast<int>((in.u > in.c0) && (in.u < in.c1)); }},
		    {"a * u - c0", [](SweepInputs& in) { in.t = in.a * in.u - Scalar<double>(in.c0); }},
		    {"max(c0, u * k0)",
		     [](SweepInputs& in) { in.t = ImageMath::max(Scalar<double>(in.c0), in.u * Scalar<int>(in.k0)); }},
		    {"max(a * c0, c1)",
		     [](SweepInputs& in)
		     { in.t = ImageMath::max(in.a * Scalar<double>(in.c0), Scalar<float>(sweepFloat(in.c1))); }},
		    {"max(k0 * int(a), k1)",
		     [](SweepInputs& in) { in.t = ImageMath::max(Scalar<int>(in.k0) * cast<int>(in.a), Scalar<int>(in.k1)); }},
		    {"c0 - a * c1", [](SweepInputs& in) { in.t = Scalar<double>(in.c0) - in.a * Scalar<double>(in.c1); }},
		};

		/// Reductions: the maxima and, where asked for, their positions.
		struct SweepReduction
		{
			const char* name;
			// The last argument receives the positions of the maxima and is null when only the
			// maxima are wanted.
			std::function<Eigen::VectorXd(const Array<SharedImage>&, const Array<SharedImage>&, double,
			                              std::vector<Eigen::Vector4i>*)>
			    reduce;
		};
		const std::vector<SweepReduction> sweepReductions = {
		    {"max of a * c0", [](const auto& a, const auto&, double c0, auto* p) { return (a * Scalar<double>(c0)).max(p); }},
		    {"max of a - b", [](const auto& a, const auto& b, double, auto* p) { return (a - b).max(p); }},
		    {"max of a", [](const auto& a, const auto&, double, auto* p) { return a.max(p); }},
		    {"max of float a * float b",
		     [](const auto& a, const auto& b, double, auto* p) { return (cast<float>(a) * cast<float>(b)).max(p); }},
		    {"max of max(a * c0, b)",
		     [](const auto& a, const auto& b, double c0, auto* p) { return ImageMath::max(a * Scalar<double>(c0), b).max(p); }},
		};

		// Drives the outer loops and also supplies the operand types for mixed draws, so a type
		// added here appears as target and as operand.
		const std::vector<PixelType> sweepTypes = {PixelType::Byte,  PixelType::UByte, PixelType::Short,
		                                           PixelType::UShort, PixelType::Int,  PixelType::UInt,
		                                           PixelType::Float,  PixelType::Double, PixelType::HFloat};

		/// The frames of one case, with a GPU copy or without.
		struct SweepFrames
		{
			std::shared_ptr<SharedImage> t, a, b, u;
		};

		SweepFrames sweepCopies(const SweepFrames& frames, bool gpu)
		{
			const auto copy = [gpu](const std::shared_ptr<SharedImage>& frame)
			{
				// Both runs work on clones because a shape overwrites its target. The originals
				// stay as filled, giving each path the same input and a failure message the values
				// from before the assignment.
				auto result = std::shared_ptr<SharedImage>(frame->clone());
				if (gpu)
				{
					EXPECT_TRUE(result->gl());
				}
				return result;
			};
			return {copy(frames.t), copy(frames.a), copy(frames.b), copy(frames.u)};
		}

		/// The frame t is of `type`, a and b of `aType` and `bType` (other types in mixed draws);
		/// the frame of u is always unsigned 8-bit.
		struct SweepCase
		{
			PixelType type;
			// Two mappings serve four frames: ta applies to t and a, and b applies to b and u.
			SweepMapping ta, b;
			double c0, c1;
			int k0, k1;
			// Unknown only until sweepDraw sets both to the target's type; sweepMixedDraw then
			// replaces them.
			PixelType aType = PixelType::Unknown, bType = PixelType::Unknown;

			std::string describe() const
			{
				std::ostringstream text;
				// Seventeen significant digits identify a double uniquely, so the constants of a
				// failing case can be copied from the message.
				text.precision(17);
				text << "types t " << int(type) << " a " << int(aType) << " b " << int(bType) << ", mapping (raw " << ta.raw << ", shift " << ta.shift << ", scale "
				     << ta.scale << ") / (raw " << b.raw << ", shift " << b.shift << ", scale " << b.scale << "), c0 " << c0
				     << ", c1 " << c1 << ", k0 " << k0 << ", k1 " << k1;
				return text.str();
			}
		};

		SweepCase sweepDraw(PixelType type, std::mt19937& engine)
		{
			std::uniform_int_distribution<size_t> mapping(0, sweepMappings.size() - 1);
			// Initialisers in braces are evaluated from left to right, which fixes the mapping
			// that each draw goes to. As arguments of an ordinary function call their order would
			// be open, and a seed would not give the same cases everywhere.
			SweepCase c{type, sweepMappings[mapping(engine)], sweepMappings[mapping(engine)], 0, 0, 0, 0};
			c.c0 = sweepConstant(engine);
			c.c1 = sweepConstant(engine);
			c.k0 = sweepInteger(engine);
			c.k1 = sweepInteger(engine);
			c.aType = c.bType = type;
			return c;
		}

		/// A draw whose run-time-typed leaves a and b read frames of other element types than
		/// the target (one of them, or both).
		SweepCase sweepMixedDraw(PixelType type, std::mt19937& engine)
		{
			SweepCase c = sweepDraw(type, engine);
			std::uniform_int_distribution<size_t> pick(0, sweepTypes.size() - 1);
			// Repeats until at least one operand type differs from the target's; otherwise the
			// draw would be one more of the unmixed kind. The type of a is left at the target's in
			// half of the attempts or more, so cases with only b differing are common.
			do
			{
				c.aType = std::uniform_int_distribution<int>(0, 1)(engine) ? sweepTypes[pick(engine)] : type;
				c.bType = sweepTypes[pick(engine)];
			} while (c.aType == type && c.bType == type);
			return c;
		}

		/// Three draws of one element type, then two mixed ones.
		constexpr int sweepDraws = 5;
		SweepCase sweepCaseFor(PixelType type, int draw, std::mt19937& engine)
		{
			return draw < 3 ? sweepDraw(type, engine) : sweepMixedDraw(type, engine);
		}

		SweepFrames sweepFramesFor(const SweepCase& c, std::mt19937& engine)
		{
			// The braces again fix the order in which the engine is used: t, a, b, u. The frame of
			// u takes the mapping of b but is UByte in every case.
			return {sweepFrame(c.type, engine, c.ta.shift, c.ta.scale), sweepFrame(c.aType, engine, c.ta.shift, c.ta.scale),
			        sweepFrame(c.bType, engine, c.b.shift, c.b.scale),
			        sweepFrame(PixelType::UByte, engine, c.b.shift, c.b.scale)};
		}
	} // namespace

	class ImageMathGpuSweep : public Testing::GlTest
	{
	};

	TEST_F(ImageMathGpuSweep, AssignmentsGiveTheCpuResultBitForBit)
	{
		Log::Capture quiet(Log::Error);
		// A fixed seed repeats the same cases on each run. The engine's numbers are set by the C++
		// standard but the distributions' are not, so another standard library may draw other
		// cases.
		std::mt19937 engine(20261215);
		for (PixelType type : sweepTypes)
			for (const SweepShape& shape : sweepShapes)
				for (int draw = 0; draw < sweepDraws; ++draw)
				{
					const SweepCase c = sweepCaseFor(type, draw, engine);
					const SweepFrames frames = sweepFramesFor(c, engine);
					// Indexed by the flag gpu: 0 holds the CPU's elements, 1 those of the run with
					// GPU copies.
					std::vector<std::string> results[2];
					for (bool gpu : {true, false})
					{
						const SweepFrames f = sweepCopies(frames, gpu);
						Array<SharedImage> t(*f.t, c.ta.raw), a(*f.a, c.ta.raw), b(*f.b, c.b.raw);
						const Array<SharedImage, uint8_t> u(*f.u, c.b.raw);
						SweepInputs in{t, a, b, u, c.c0, c.c1, c.k0, c.k1};
						shape.assign(in);
						// Asking for the CPU image also fetches the result where the GPU produced
						// it. Where the CPU refuses a tree, the target keeps its old elements, so
						// a GPU path that took the tree would show up as a difference.
						const MemImage* mem = f.t->mem();
						ASSERT_TRUE(mem);
						for (size_t i = 0; i < mem->elementCount(); ++i)
							results[gpu].push_back(sweepBits(*mem, i));
					}
					// Stops at the first differing element, so that a faulty shape gives one
					// message per case and not 64. The values shown come from the original frames,
					// hence t is the target before the assignment.
					for (size_t i = 0; i < results[0].size(); ++i)
						if (results[0][i] != results[1][i])
						{
							ADD_FAILURE() << shape.name << ", " << c.describe() << ": element " << i << " (a "
							              << frames.a->mem()->valueAt(i) << ", b " << frames.b->mem()->valueAt(i) << ", u "
							              << frames.u->mem()->valueAt(i) << ", t " << frames.t->mem()->valueAt(i)
							              << ") differs on the GPU";
							break;
						}
				}
	}

	TEST_F(ImageMathGpuSweep, ReductionsGiveTheCpuMaximaAndPositions)
	{
		Log::Capture quiet(Log::Error);
		std::mt19937 engine(1215);
		for (PixelType type : sweepTypes)
			for (const SweepReduction& reduction : sweepReductions)
				for (int draw = 0; draw < sweepDraws; ++draw)
				{
					const SweepCase c = sweepCaseFor(type, draw, engine);
					const SweepFrames frames = sweepFramesFor(c, engine);
					// The search runs with and without positions over the same frames, as a caller
					// may ask for either and both must agree with the CPU.
					for (bool withPositions : {true, false})
					{
						Eigen::VectorXd maxima[2];
						std::vector<Eigen::Vector4i> positions[2];
						for (bool gpu : {true, false})
						{
							const SweepFrames f = sweepCopies(frames, gpu);
							const Array<SharedImage> a(*f.a, c.ta.raw), b(*f.b, c.b.raw);
							maxima[gpu] = reduction.reduce(a, b, c.c0, withPositions ? &positions[gpu] : nullptr);
						}
						// A refused tree gives no maxima, so equal sizes also mean that both paths
						// refused or both accepted. The loop below indexes both vectors and relies
						// on this.
						ASSERT_EQ(maxima[0].size(), maxima[1].size()) << reduction.name << ", " << c.describe();
						// Equal maxima: a zero's sign follows the order in which CPU threads combine.
						for (Eigen::Index k = 0; k < maxima[0].size(); ++k)
							EXPECT_TRUE(maxima[0][k] == maxima[1][k] || (std::isnan(maxima[0][k]) && std::isnan(maxima[1][k])))
							    << reduction.name << ", " << c.describe() << ": CPU " << maxima[0][k] << ", GPU "
							    << maxima[1][k];
						// Without positions requested both vectors are still empty and compare
						// equal.
						EXPECT_EQ(positions[0], positions[1]) << reduction.name << ", " << c.describe();
					}
				}
	}

	// Which trees the float shader may take: the algorithms' shapes over 8- and 16-bit frames
	// stay on the GPU; values float does not hold exactly go to the CPU.
	TEST(ImageMathGpuEligibility, ExactShapesStayOnTheGpuOthersGoToTheCpu)
	{
		// The frames are never filled: eligibility is asked of the tree alone, and nothing is
		// evaluated. That is why this test needs no GL fixture.
		const auto frame = [](PixelType type, double shift = 0.0, double scale = 1.0)
		{
			auto result = std::make_shared<SharedImage>(ImageDescriptor(type, 4, 3, 2, 1));
			result->mem()->setShift(shift);
			result->mem()->setScale(scale);
			return result;
		};
		const auto bytes = frame(PixelType::UByte), shorts = frame(PixelType::Short), floats = frame(PixelType::Float);
		const auto halves = frame(PixelType::HFloat), ct = frame(PixelType::Short, 1024.0, 1.0);
		const auto halved = frame(PixelType::UShort, 0.5, 0.5), thirds = frame(PixelType::UShort, 0.0, 3.0);
		const Array<SharedImage> b(*bytes), s(*shorts), f(*floats), h(*halves), c(*ct), p(*halved), t(*thirds);
		struct Case
		{
			const char* name;
			bool exact;
			std::function<bool()> takes;
		};
		// A generic lambda, because each tree has its own type; the table keeps only the yes or
		// no.
		const auto exact = [](const auto& e) { return e.shaderValues().matchesCpu(); };
		// Float holds whole numbers without gaps up to 2^24 = 16777216. A byte product reaches 255
		// * 255 = 65025 and stays exact; a short product reaches 32768 * 32768 = 2^30 and does
		// not. The two constants of 2^30 add up to 2^31, one more than int holds. A cast to int8
		// leaves -128 to 127 whatever the float was, while a cast to int may pass 2^24.
		const Case cases[] = {
		    {"byte difference", true, [&] { return exact(b - b); }},
		    {"short difference", true, [&] { return exact(s - s); }},
		    {"clamped byte difference", true,
		     [&] { return exact(cast<uint8_t>(ImageMath::max(cast<float>(b) - cast<float>(b), Scalar<float>(0.0f)))); }},
		    {"band of bytes", true,
		     [&] { return exact(Scalar<int>(7) + Scalar<int>(3) * cast<int>((b > 40.5) && (b < 180.5))); }},
		    {"band of floats", false,
		     [&] { return exact(Scalar<int>(7) + Scalar<int>(3) * cast<int>((f > 40.5) && (f < 180.5))); }},
		    {"byte product", true, [&] { return exact(b * b); }},
		    {"short product beyond 2^24", false, [&] { return exact(s * s); }},
		    {"float copy", true, [&] { return exact(f.x()); }},
		    {"float sum", false, [&] { return exact(f + f); }},
		    {"float maximum", false, [&] { return exact(ImageMath::max(f, Scalar<float>(2.0f))); }},
		    {"half float copy", false, [&] { return exact(h.x()); }},
		    {"constant beyond float", false, [&] { return exact(b * Scalar<double>(1e300) / 1e300); }},
		    {"constant below float", false, [&] { return exact(b * Scalar<double>(1e-45)); }},
		    {"constant float does not hold", false, [&] { return exact(b * Scalar<double>(0.1)); }},
		    {"quotient", false, [&] { return exact(b / 2.0); }},
		    {"length", false, [&] { return exact(internal::ChannelReductionTpl(b, ImgOps::length())); }},
		    {"integer constants that saturate", false, [&] { return exact(Scalar<int>(1 << 30) + Scalar<int>(1 << 30)); }},
		    {"shifted shorts", true, [&] { return exact(c - Scalar<int>(3)); }},
		    {"halved unsigned shorts", true, [&] { return exact(p + p); }},
		    {"thirds", false, [&] { return exact(t + Scalar<int>(0)); }},
		    {"int8 cast of floats", true, [&] { return exact(cast<int8_t>(f)); }},
		    {"int cast of floats", false, [&] { return exact(cast<int>(f)); }},
		    {"voxel indices", true,
		     [&] { return exact(internal::ChannelSwizzleViewTpl(makeCoordinates(*bytes, CoordinateType::Pixel), {0}) * b); }},
		    {"physical positions", false,
		     [&] { return exact(internal::ChannelSwizzleViewTpl(makeCoordinates(*bytes, CoordinateType::Image), {0})); }},
		};
		for (const Case& kase : cases)
			EXPECT_EQ(kase.takes(), kase.exact) << kase.name;
	}

	// Known answers where the GPU's float arithmetic could differ from the CPU in the sign of a
	// zero or take a tree that the CPU refuses: the same result on both paths, and the right one.
	TEST_F(ImageMathGpuSweep, SignedZerosAndMixedElementTypesGiveTheKnownResultOnBothPaths)
	{
		Log::Capture quiet(Log::Error);
		// The target is filled with 7 before each assignment. No accepted case here yields 7, so
		// finding it afterwards proves that nothing was written. The lowest double marks a
		// reduction that must return no maximum.
		constexpr double untouched = 7.0, refused = std::numeric_limits<double>::lowest();
		// a and b: run-time-typed leaves; bytes and shorts: leaves that declare their type, which
		// any target may read.
		using Leaves = std::function<void(Array<SharedImage>&, SharedImage&, SharedImage&)>;
		struct Case
		{
			const char* name;
			PixelType target, aType, bType;
			double a, b;
			Leaves assign;
			double expected; // bit for bit; `untouched` where the CPU refuses the tree
			// Left null by the cases that check the assignment only; their expectedMaximum is then
			// not read.
			std::function<Eigen::VectorXd(SharedImage&, SharedImage&)> reduce;
			double expectedMaximum; // `refused`: no maximum
		};
		const Leaves minus = [](auto& t, auto& a, auto& b) { t = Array<SharedImage>(a) - Array<SharedImage>(b); };
		// A reduction has no target, so only the operands' types must agree. In "u16 = u8 - u8"
		// the assignment is refused because of the target, yet the maximum is 12 - 3 = 9.
		const auto maxOfMinus = [](SharedImage& a, SharedImage& b) { return (Array<SharedImage>(a) - Array<SharedImage>(b)).max(); };
		const auto bytes = [](SharedImage& frame) { return Array<SharedImage, uint8_t>(frame); };
		const auto shorts = [](SharedImage& frame) { return Array<SharedImage, int16_t>(frame); };
		// A maximum takes the right value only where the left is smaller. As -0 < 0 is false,
		// max(-0, 0) keeps -0 and max(0, -0) keeps 0. A zero byte times the double -1 gives -0,
		// but int has no negative zero, so int -3 times int 0 is plain 0. Storing -0 in an
		// unsigned byte loses the sign as well.
		const Case cases[] = {
		    {"u8 = u8 - u16", PixelType::UByte, PixelType::UByte, PixelType::UShort, 12.0, 3.0, minus, untouched,
		     maxOfMinus, refused},
		    {"u16 = u8 - u8", PixelType::UShort, PixelType::UByte, PixelType::UByte, 12.0, 3.0, minus, untouched,
		     maxOfMinus, 9.0},
		    {"float = u8 - int16", PixelType::Float, PixelType::UByte, PixelType::Short, 12.0, 3.0, minus, untouched,
		     maxOfMinus, refused},
		    {"int16 = int16 * u16", PixelType::Short, PixelType::Short, PixelType::UShort, 12.0, 3.0,
		     [](auto& t, auto& a, auto& b) { t = Array<SharedImage>(a) * Array<SharedImage>(b); }, untouched,
		     [](SharedImage& a, SharedImage& b) { return (Array<SharedImage>(a) * Array<SharedImage>(b)).max(); }, refused},
		    {"u8 = u8 - u8", PixelType::UByte, PixelType::UByte, PixelType::UByte, 12.0, 3.0, minus, 9.0, maxOfMinus, 9.0},
		    {"float = max(-0, bytes * int 0)", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = ImageMath::max(Scalar<double>(-0.0), bytes(a) * Scalar<int>(0)); }, -0.0,
		     nullptr, 0.0},
		    {"float = max(bytes * -1, float 0)", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = ImageMath::max(bytes(a) * Scalar<double>(-1.0), Scalar<float>(0.0f)); },
		     -0.0, nullptr, 0.0},
		    {"float = max(0, bytes * -1)", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = ImageMath::max(Scalar<double>(0.0), bytes(a) * Scalar<double>(-1.0)); },
		     0.0, nullptr, 0.0},
		    {"float = max(shorts * -1, shorts * 0.5)", PixelType::Float, PixelType::Short, PixelType::Short, 0.0, 0.0,
		     [&](auto& t, auto& a, auto& b)
		     { t = ImageMath::max(shorts(a) * Scalar<double>(-1.0), shorts(b) * Scalar<double>(0.5)); },
		     -0.0, nullptr, 0.0},
		    {"float = int -3 * int(bytes)", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = Scalar<int>(-3) * cast<int>(bytes(a)); }, 0.0, nullptr, 0.0},
		    {"float = max(int(bytes) * int -1, int 0)", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = ImageMath::max(cast<int>(bytes(a)) * Scalar<int>(-1), Scalar<int>(0)); },
		     0.0, nullptr, 0.0},
		    {"float = -0 - bytes * 0", PixelType::Float, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [&](auto& t, auto& a, auto&) { t = Scalar<double>(-0.0) - bytes(a) * Scalar<double>(0.0); }, -0.0, nullptr,
		     0.0},
		    {"float = max(-0, float 0 * float)", PixelType::Float, PixelType::Float, PixelType::Float, 0.0, 0.0,
		     [](auto& t, auto& a, auto&) { t = ImageMath::max(Scalar<double>(-0.0), Array<SharedImage>(a) * Scalar<float>(0.0f)); },
		     -0.0, nullptr, 0.0},
		    {"u8 = max(-0, u8 * int 0)", PixelType::UByte, PixelType::UByte, PixelType::UByte, 0.0, 0.0,
		     [](auto& t, auto& a, auto&) { t = ImageMath::max(Scalar<double>(-0.0), Array<SharedImage>(a) * Scalar<int>(0)); },
		     0.0, nullptr, 0.0},
		};
		for (const Case& c : cases)
		{
			const auto filled = [](PixelType type, double value)
			{
				auto frame = std::make_shared<SharedImage>(ImageDescriptor(type, sweepWidth, sweepHeight, sweepSlices, 1));
				// Here the switch may use `type` itself, because no case has a half float frame,
				// whose memory would hold another type.
				Utils::typeSwitch(type,
				                  [&]<typename T>()
				                  {
					                  T* data = static_cast<T*>(frame->mem()->pointer());
					                  std::fill(data, data + frame->mem()->elementCount(), sweepElement<T>(value));
				                  });
				return frame;
			};
			// No case reads the fourth frame; it is there because sweepCopies clones all four.
			const SweepFrames frames{filled(c.target, untouched), filled(c.aType, c.a), filled(c.bType, c.b),
			                         filled(PixelType::UByte, 0.0)};
			std::string expected;
			{
				// The expected value takes the same way into an element as the inputs do, so -0.0
				// keeps its sign bit for a float target and becomes 0 for an unsigned byte.
				const auto one = filled(c.target, c.expected);
				expected = sweepBits(*one->mem(), 0);
			}
			for (bool gpu : {true, false})
			{
				const std::string what = std::string(c.name) + (gpu ? " with GPU copies" : " on the CPU");
				const SweepFrames f = sweepCopies(frames, gpu);
				Array<SharedImage> t(*f.t);
				c.assign(t, *f.a, *f.b);
				const MemImage* mem = f.t->mem();
				ASSERT_TRUE(mem) << what;
				// Counts the leading elements that match, so reaching elementCount means that all
				// do. The message is built only on failure, when the index is still inside the
				// frame.
				size_t wrong = 0;
				while (wrong < mem->elementCount() && sweepBits(*mem, wrong) == expected)
					++wrong;
				EXPECT_EQ(wrong, mem->elementCount()) << what << ": element " << wrong << " is " << mem->valueAt(wrong);
				if (!c.reduce)
					continue;
				const Eigen::VectorXd maximum = c.reduce(*f.a, *f.b);
				// The marker is compared exactly, which works because it is copied from the table
				// and never computed. A refusal shows as an empty vector, so the first element
				// must not be read in that case.
				if (c.expectedMaximum == refused)
					EXPECT_EQ(maximum.size(), 0) << what;
				else
				{
					ASSERT_EQ(maximum.size(), 1) << what;
					EXPECT_EQ(maximum[0], c.expectedMaximum) << what;
				}
			}
		}
	}
} // namespace Quorvane
