// The GLSL text of the functors, constants and unary nodes, and the naming of constants.

#include "imagemath/ImageMath.h"

#include "sdk/gl/Program.h"

#include <gtest/gtest.h>

#include <memory>

namespace Quorvane
{
	using namespace ImageMath;

	TEST(ImageMathShaderText, FunctorTexts)
	{
		struct Case
		{
			// The reference does not own its functor, so the named locals declared below have to
			// outlive the table.
			const ImgOps::BinaryImgOpGl& op;
			const char* text;
		};
		const ImgOps::minus minus;
		const ImgOps::add add;
		const ImgOps::mult mult;
		const ImgOps::divide divide;
		const ImgOps::max max;
		const ImgOps::greater greater;
		const ImgOps::less less;
		const ImgOps::binaryAnd binaryAnd;
		const ImgOps::length length;
		// The strings are compared exactly, so the space in "length( u)" counts, and that functor
		// drops its second operand. The max text picks v in the components where u < v: for u = 2
		// and v = 5 the test is true and mix returns 5.
		const Case cases[] = {
		    {minus, "(u)-(v)"},
		    {add, "(u)+(v)"},
		    {mult, "(u)*(v)"},
		    {divide, "(u)/(v)"},
		    {max, "mix(vec4(u), vec4(v), lessThan(vec4(u), vec4(v)))"},
		    {greater, "vec4(greaterThan(vec4(u), vec4(v)))"},
		    {less, "vec4(lessThan(vec4(u), vec4(v)))"},
		    {binaryAnd, "(vec4(notEqual(vec4(u), vec4(0.0))) * vec4(notEqual(vec4(v), vec4(0.0))))"},
		    {length, "length( u)"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(c.op.evalString("u", "v"), c.text);
		// abs takes a single operand text, so it cannot join the table of binary functors.
		EXPECT_EQ(ImgOps::abs().evalString("u"), "abs(u)");
	}

	TEST(ImageMathShaderText, ConstantsAreNumberedPerNodeType)
	{
		const Scalar<float> f0(1.0f), f1(1.0f), f2(3.0f);
		const Scalar<int> i0(4);
		const Scalar<double> d0(0.5);
		// With false the text is built without naming the node, so the placeholder name shows
		// until a tagging pass has run.
		EXPECT_EQ(f0.evalString(false), "uninitialized");
		internal::TaggingMap tags;
		internal::CounterMap counters;
		// Sharing both maps makes this one pass. The counters run per element type, so the floats
		// get 0, 1 and 2 while the int and the double start again at 0.
		for (const internal::GlExprInterface* node : std::initializer_list<const internal::GlExprInterface*>{&f0, &f1, &f2, &i0, &d0})
			node->tagAndAssignNames(tags, counters, "");
		EXPECT_EQ(f0.uniformName(), "scalarf0");
		EXPECT_EQ(f1.uniformName(), "scalarf1"); // equal values, own uniforms
		EXPECT_EQ(f2.uniformName(), "scalarf2");
		EXPECT_EQ(i0.uniformName(), "scalari0");
		EXPECT_EQ(d0.uniformName(), "scalard0");

		std::string declarations;
		// The names were fixed by the tagging above, so the prefix passed here leaves no trace in
		// the declarations. The double constant is declared as a float uniform.
		for (const internal::GlExprInterface* node : std::initializer_list<const internal::GlExprInterface*>{&f0, &i0, &d0})
			node->getUniformDefinitionList(declarations, {}, "ignored_");
		EXPECT_EQ(declarations, "uniform float scalarf0;\nuniform int scalari0;\nuniform float scalard0;\n");

		// Met again in the same pass: the recorded name, no uniform of its own.
		f0.tagAndAssignNames(tags, counters, "");
		EXPECT_EQ(f0.uniformName(), "scalarf0");
		EXPECT_FALSE(f0.ownsUniform());
		// A node that gave up its uniform must add no text, or the shared name would be declared
		// twice in one shader.
		std::string none;
		f0.getUniformDefinitionList(none, {}, "");
		f0.getVariableDefinitionList(none, {}, "");
		EXPECT_EQ(none, "");
		GL::Program program;
		EXPECT_FALSE(f0.setArguments(program, {}, ""));
	}

	TEST(ImageMathShaderText, TaggedTextOfConstantsAndUnaryNodes)
	{
		const Scalar<int> constant(2);
		EXPECT_EQ(constant.evalString(true), "scalari0");
		// The float constant is a temporary that dies with this statement, so the later calls rely
		// on the tree holding its operands by value.
		const auto absolute = (constant * Scalar<float>(1.5f)).abs();
		EXPECT_EQ(absolute.evalString(true), "abs((scalari0)*(scalarf0))");
		// The declarations use the names given by evalString(true) above, so that call has to come
		// first.
		std::string declarations;
		absolute.getUniformDefinitionList(declarations, {}, "");
		EXPECT_EQ(declarations, "uniform int scalari0;\nuniform float scalarf0;\n");
	}
} // namespace Quorvane
