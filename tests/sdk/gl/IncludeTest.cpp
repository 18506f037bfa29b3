/*
 * Checks how shader text receives its includes. A program keeps include definitions by name,
 * replaces the matching #include with the code a definition supplies, and builds the result when
 * enabled or run. A definition has two halves that must agree: the code declares uniforms, and the
 * argument setter fills them under the name of the inclusion. Renaming the identifiers lets one
 * piece of code go into a shader several times. Definitions are added before the build and
 * arguments set after it, because uniforms belong to a linked program.
 */
#include "GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/MultiIncludable.h"

using namespace Quorvane;
using Quorvane::Testing::GlTest;
using Quorvane::Testing::readRgbaFloat;

namespace
{
	/// A stand-in for a mask: code written with the base name "tint" and one uniform per inclusion.
	class Tint : public GL::AbstractInclude, public GL::MultiIncludable<Tint>
	{
	public:
		explicit Tint(float value)
			: GL::MultiIncludable<Tint>(this, "tint")
			, m_value(value)
		{
		}

		std::string includeName() const override { return "tint"; }
		std::string includeCodeSubstitution() const override
		{
			// Both identifiers start from the base name, so including this as "first" turns them
			// into first_value and first(). Two inclusions then do not collide in one shader.
			return "uniform float tint_value;\nfloat tint() { return tint_value; }\n";
		}
		int setIncludeArguments(GL::Program& program, const std::string& name) override
		{
			// The name passed in is that of the inclusion, which makes this first_value or
			// second_value, matching the renamed declaration. The return value counts the
			// arguments set.
			program.setArgument(name + "_value", m_value);
			return 1;
		}

	private:
		float m_value;
	};
}

using ShaderInclude = GlTest;

TEST_F(ShaderInclude, InclusionsUnderTheirOwnNamesCarryTheirOwnArguments)
{
	// Compilation is left to enable(), since the two includes are not known yet when the program
	// is constructed.
	GL::ImageProgram program(GL::ShaderSource::fromText(R"(
#include "first"
#include "second"
out vec4 fragColor;
void main() { fragColor = vec4(first(), second(), 0.0, 1.0); }
)"),
							 "", true, 0, GL::CompileManually);
	// The includables are held by pointer so that one can be destroyed below while its inclusion
	// lives on.
	auto a = std::make_unique<Tint>(0.25f);
	auto b = std::make_unique<Tint>(0.5f);
	auto first = a->createMultiInclude("first");
	auto second = b->createMultiInclude("second");
	program.addAbstractIncludeDefinition(first);
	program.addAbstractIncludeDefinition(second);
	ASSERT_TRUE(program.enable());
	EXPECT_EQ(first->setIncludeArguments(program), 1);
	EXPECT_EQ(second->setIncludeArguments(program), 1);
	// Two float channels carry one result each. 0.25 and 0.5 are exact in binary, so the
	// comparison needs no tolerance.
	GL::Texture target(GL_RG32F, {1, 1, 1});
	ASSERT_TRUE(program.compute(target));
	const std::vector<float> v = readRgbaFloat(target);
	EXPECT_EQ(v[0], 0.25f);
	EXPECT_EQ(v[1], 0.5f);

	// Without the include the stage no longer builds.
	program.removeAbstractIncludeDefinition(second);
	Log::Capture errors(Log::Error);
	EXPECT_FALSE(program.enable());
	EXPECT_TRUE(errors.contains("Cannot find the include 'second'"));

	// An inclusion outliving its includable is unbound: no arguments, one detail message per call.
	b.reset();
	// A capture without a level is needed here, as the expected messages are of level Info and not
	// errors.
	Log::Capture capture;
	EXPECT_FALSE(second->isBound());
	EXPECT_EQ(second->setIncludeArguments(program), 0);
	EXPECT_EQ(second->setIncludeArguments(program), 0);
	const auto messages = capture.messages();
	// Two calls give two messages, which also shows that isBound() logs nothing.
	ASSERT_EQ(messages.size(), 2u);
	for (const auto& m : messages)
	{
		EXPECT_EQ(m.level, Log::Info);
		EXPECT_EQ(m.category, "GL.MultiAbstractInclude");
		EXPECT_EQ(m.text, "Called setIncludeArguments() on an invalid include.");
	}
	EXPECT_TRUE(first->isBound());
}

TEST_F(ShaderInclude, ChangedIncludeCodeRebuildsOnEnable)
{
	struct Constant : GL::AbstractInclude
	{
		// The code is put together from this string at every request, so assigning a new value
		// changes the include under a program that is already built.
		std::string value = "0.125";
		std::string includeName() const override { return "constant"; }
		std::string includeCodeSubstitution() const override { return "const float k = " + value + ";"; }
		int setIncludeArguments(GL::Program&, const std::string&) override { return 0; }
	};
	auto constant = std::make_shared<Constant>();
	GL::ImageProgram program(
		GL::ShaderSource::fromText("#include <constant>\nout vec4 fragColor;\nvoid main() { fragColor = vec4(k); }"), "",
		true, 0, GL::CompileManually);
	program.addAbstractIncludeDefinition(constant);
	GL::Texture target(GL_R32F, {1, 1, 1});
	ASSERT_TRUE(program.compute(target));
	EXPECT_EQ(readRgbaFloat(target)[0], 0.125f);
	constant->value = "0.5";
	// No explicit enable() or rebuild comes between: compute() itself has to notice that the
	// include's code changed.
	ASSERT_TRUE(program.compute(target));
	EXPECT_EQ(readRgbaFloat(target)[0], 0.5f);
}

TEST(ShaderTextRenaming, RenamesTheBaseNameAndItsUnderscoredForms)
{
	// A match must start an identifier and be followed by its end or an underscore. So mask and
	// mask_tex change, while masked goes on with a letter, u_mask has the name in its middle, and
	// in 2mask_x a digit stands directly before it.
	EXPECT_EQ(GL::renameIdentifiers("float mask(vec3 p) { return mask_tex + masked + u_mask + 2mask_x; }", "mask", "m2"),
			  "float m2(vec3 p) { return m2_tex + masked + u_mask + 2mask_x; }");
}

TEST_F(ShaderInclude, MissingIncludeInABranchNotTakenIsNoError)
{
	// The include sits behind a condition that is false at first, so the constructor can build the
	// shader although "extra" is unknown.
	const char* fragment = "#ifdef WITH_EXTRA\n#include \"extra\"\n#endif\nout vec4 c;\nvoid main() { c = vec4(1.0); }";
	GL::ImageProgram program(GL::ShaderSource::fromText(fragment));
	EXPECT_TRUE(program.isValid());
	Log::Capture errors(Log::Error);
	// Setting the define rebuilds at once and takes the branch, so the missing include now fails
	// the call. The capture has to exist before it to record the error.
	EXPECT_FALSE(program.setDefines("#define WITH_EXTRA"));
	EXPECT_TRUE(errors.contains("Cannot find the include 'extra'"));
}
