#pragma once
// Shared fixture of the GL tests: every test runs on the headless context and fails without one.

#include "sdk/gl/Context.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace Quorvane::Testing
{
	class GlTest : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context"; }
	};

	/// All texels of a texture as RGBA floats.
	inline std::vector<float> readRgbaFloat(const GL::Texture& texture)
	{
		std::vector<float> values(static_cast<std::size_t>(texture.size().prod()) * 4);
		EXPECT_TRUE(texture.download(GL_RGBA, GL_FLOAT, values.data(), values.size() * sizeof(float)));
		return values;
	}
}
