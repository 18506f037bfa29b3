/*
 * Checks that a thread can get its own headless core profile context, that textures made in one
 * thread's context can be read in another's, and that per-type instances are created once and then
 * reused. Worker threads start without a context, which the tests rely on to begin from a known
 * state.
 */
#include "sdk/gl/Context.h"
#include "sdk/gl/InstanceManager.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Quorvane;

TEST(GlContext, MakesACoreContextCurrentOnTheCallingThread)
{
	ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
	EXPECT_TRUE(GL::hasCurrentContext());
	GLint major = 0, minor = 0, profile = 0;
	glGetIntegerv(GL_MAJOR_VERSION, &major);
	glGetIntegerv(GL_MINOR_VERSION, &minor);
	glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
	EXPECT_GE(major * 10 + minor, 45);
	EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
	EXPECT_NE(GL::Context::description().find("OpenGL"), std::string::npos);
}

TEST(GlContextConcurrency, ObjectsAreSharedBetweenThreadContexts)
{
	ASSERT_TRUE(GL::Context::makeCurrent());
	GLuint texture = 0;
	glCreateTextures(GL_TEXTURE_2D, 1, &texture);
	glTextureStorage2D(texture, 1, GL_R8, 2, 1);
	const unsigned char values[2] = {17, 230};
	glTextureSubImage2D(texture, 0, 0, 0, 2, 1, GL_RED, GL_UNSIGNED_BYTE, values);
	// The upload must be finished before another context reads the texture; commands of different
	// contexts are not ordered otherwise.
	glFinish();

	unsigned char read[2] = {0, 0};
	// Each flag starts at the opposite of its expected value, so a step that did not run shows up
	// as a failure.
	bool hadContextBefore = true, guardValid = false, hasContextAfter = true;
	std::thread worker([&] {
		hadContextBefore = GL::hasCurrentContext();
		{
			GL::ContextGuard guard;
			guardValid = guard.isValid();
			glGetTextureImage(texture, 0, GL_RED, GL_UNSIGNED_BYTE, sizeof(read), read);
		}
		hasContextAfter = GL::hasCurrentContext();
	});
	worker.join();
	glDeleteTextures(1, &texture);

	EXPECT_FALSE(hadContextBefore);
	EXPECT_TRUE(guardValid);
	EXPECT_FALSE(hasContextAfter);
	EXPECT_EQ(read[0], 17);
	EXPECT_EQ(read[1], 230);
}

TEST(GlContext, InstanceManagerKeepsOneInstancePerType)
{
	// The instances live as long as their thread's context: a new thread starts with none, so
	// the count holds however often the test runs in this process.
	struct Counter
	{
		int value = 0;
	};
	bool found = false, same = false;
	int made = 0;
	std::thread worker([&] {
		auto create = [&] {
			// Counts the calls of the factory: the second lookup has to find the first instance
			// and leave this at 1.
			++made;
			return std::make_shared<Counter>();
		};
		Counter* a = GL::InstanceManager<Counter>::lookup(create);
		Counter* b = GL::InstanceManager<Counter>::lookup(create);
		found = a != nullptr;
		same = a == b;
	});
	worker.join();
	ASSERT_TRUE(found) << "no headless OpenGL context";
	EXPECT_TRUE(same);
	EXPECT_EQ(made, 1);
}
