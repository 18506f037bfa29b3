/*
 * Looks up resource texts by path across several registered repositories. A small in-memory
 * repository stands for each source, and a table of paths shows when the first path segment
 * selects a repository and when the whole path is a bare name searched in the order of
 * registration. The end of the test takes the repositories away one by one and checks that lookups
 * follow.
 */
#include "sdk/core/Resource.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Quorvane;

namespace
{
	class MapRepository : public Resource::Repository
	{
	public:
		MapRepository(std::string name, std::map<std::string, std::string, std::less<>> content)
			: m_name(std::move(name))
			, m_content(std::move(content))
		{
		}
		std::string name() const override { return m_name; }
		bool contains(std::string_view name) const override { return m_content.find(name) != m_content.end(); }
		// No value means an unknown name, which keeps it distinct from a resource that exists but
		// is empty.
		std::optional<ByteBuffer> query(std::string_view name) const override
		{
			auto it = m_content.find(name);
			if (it == m_content.end())
				return std::nullopt;
			return ByteBuffer::copyFrom(it->second.data(), it->second.size());
		}

	private:
		std::string m_name;
		// The transparent comparison std::less<> lets find() take a string_view without building a
		// string first.
		std::map<std::string, std::string, std::less<>> m_content;
	};
}

TEST(ResourceSystem, PrefixedPathsGoToTheirRepositoryAndBareNamesToTheFirstHolder)
{
	auto first = std::make_unique<MapRepository>("First", std::map<std::string, std::string, std::less<>>{
															  {"shared.glsl", "first"}, {"only.frag", "only"}});
	auto second = std::make_unique<MapRepository>("Second", std::map<std::string, std::string, std::less<>>{
																{"shared.glsl", "second"}, {"dir/nested.vert", "nested"}});
	// Only raw pointers are handed over; the unique_ptrs in this test keep the ownership.
	Resource::addRepository(first.get());
	Resource::addRepository(second.get());
	Resource::addRepository(first.get()); // a second add changes nothing

	struct Case
	{
		const char* path;
		std::optional<std::string> text;
	};
	const Case cases[] = {
		{"First/shared.glsl", "first"},
		{"Second/shared.glsl", "second"},
		{"shared.glsl", "first"},
		{"only.frag", "only"},
		{"Second/only.frag", std::nullopt},	  // the named repository does not hold it
		{"Second/dir/nested.vert", "nested"}, // the rest of the path is the name
		{"dir/nested.vert", "nested"},		  // no repository "dir": a bare name
		{"Third/only.frag", std::nullopt},
		{"", std::nullopt},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(Resource::queryText(c.path), c.text) << c.path;
		// Both questions must agree for every path, including the ones that find nothing.
		EXPECT_EQ(Resource::contains(c.path), c.text.has_value()) << c.path;
	}

	// A destroyed repository leaves the system; the next holder serves the bare name.
	first.reset();
	// The repository was added twice, so an entry left over from the second add would be met here
	// first.
	EXPECT_EQ(Resource::queryText("shared.glsl"), "second");
	EXPECT_FALSE(Resource::queryText("First/shared.glsl"));
	Resource::removeRepository(second.get());
	// This repository still exists, so removal alone must be enough to hide its content.
	EXPECT_FALSE(Resource::queryText("shared.glsl"));
	Resource::removeRepository(second.get()); // removing again is ignored
}
