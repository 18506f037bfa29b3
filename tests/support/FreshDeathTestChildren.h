#pragma once
// Death tests' children started as new programs (GoogleTest's "threadsafe" style) while the object
// lives, instead of as forks of the test process: a child then decides its start-up settings (its
// thread allowance, the OpenMP runtime's settings) from the environment and limits it starts with.

#include <gtest/gtest.h>

#include <string>

namespace TestSupport
{
	class FreshDeathTestChildren
	{
	public:
		FreshDeathTestChildren() : m_previous(GTEST_FLAG_GET(death_test_style))
		{
			GTEST_FLAG_SET(death_test_style, "threadsafe");
		}
		~FreshDeathTestChildren() { GTEST_FLAG_SET(death_test_style, m_previous); }
		FreshDeathTestChildren(const FreshDeathTestChildren&) = delete;
		FreshDeathTestChildren& operator=(const FreshDeathTestChildren&) = delete;

	private:
		std::string m_previous;
	};
}
