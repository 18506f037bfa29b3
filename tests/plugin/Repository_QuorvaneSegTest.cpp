/*
 * Checks that the repository hands back the shader files of the source tree byte for byte, both
 * asked directly and through the global Resource lookup, and that one shader computes the expected
 * labels. The stored form is encrypted and may lie in several ranges; two tests replace those
 * ranges in their own repository object to check joining and the refusal of damaged bytes. The
 * last test registers a repository, compiles the thresholding shader from it and runs it on five
 * pixels, which needs a headless OpenGL context.
 */
#include "plugin/Repository_QuorvaneSeg.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Quorvane;

namespace
{
	const std::filesystem::path resourceDir = std::filesystem::path(QUORVANE_SOURCE_DIR) / "resources" / "QuorvaneSeg";

	std::string readFile(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	// A missing resource becomes a text of its own, so it cannot compare equal to an empty file.
	std::string text(const std::optional<ByteBuffer>& bytes)
	{
		return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : "<nothing>";
	}

	/// Gives tests access to the stored ranges, to split or damage them.
	class StoredRepository : public Repository_QuorvaneSeg
	{
	public:
		std::vector<ByteBufferView>& ranges(const std::string& name) { return resources.at(name); }
	};

	// Resource is given a pointer to the member, so this object has to live as long as names are
	// looked up there.
	struct Registered
	{
		Repository_QuorvaneSeg repository;
		Registered() { Resource::addRepository(&repository); }
	};
}

TEST(Repository_QuorvaneSeg, ServesEveryShaderByteForByteByPrefixedAndBareName)
{
	Registered registered;
	const Repository_QuorvaneSeg& repository = registered.repository;
	EXPECT_EQ(repository.name(), "QuorvaneSeg");
	int files = 0;
	for (const auto& file : std::filesystem::directory_iterator(resourceDir))
	{
		++files;
		const std::string name = file.path().filename().string();
		const std::string expected = readFile(file.path());
		SCOPED_TRACE(name);
		EXPECT_TRUE(repository.contains(name));
		EXPECT_EQ(text(repository.query(name)), expected);
		EXPECT_EQ(text(Resource::query("QuorvaneSeg/" + name)), expected);
		EXPECT_EQ(text(Resource::query(name)), expected);
	}
	// Without this an empty directory would pass with nothing compared.
	EXPECT_GT(files, 0);
}

TEST(Repository_QuorvaneSeg, OnlyExactBareNamesAreHeldAndUnknownNamesAreQuiet)
{
	Repository_QuorvaneSeg repository;
	Log::Capture capture;
	for (const char* name : {"QuorvaneSeg/ThresholdToolApply.frag", "thresholdtoolapply.frag", "", "Missing.frag"})
	{
		EXPECT_FALSE(repository.contains(name)) << name;
		EXPECT_FALSE(repository.query(name)) << name;
	}
	EXPECT_TRUE(capture.messages().empty());
}

TEST(Repository_QuorvaneSeg, ResourcesStoredInSeveralRangesAreJoinedInOrder)
{
	StoredRepository repository;
	const std::string name = "ThresholdToolApply.frag";
	const ByteBufferView whole = repository.ranges(name).front();
	ASSERT_GT(whole.size(), 10u);
	// The parts are 3, 0 and size - 3 bytes: an empty range must add nothing, and the bytes must
	// be joined before they are decrypted as one.
	repository.ranges(name) = {ByteBufferView(whole.data(), 3), ByteBufferView(whole.data() + 3, 0),
							   ByteBufferView(whole.data() + 3, whole.size() - 3)};
	EXPECT_EQ(text(repository.query(name)), readFile(resourceDir / name));
}

TEST(Repository_QuorvaneSeg, AlteredStoredBytesGiveAnErrorAndNothing)
{
	StoredRepository repository;
	const std::string name = "ThresholdToolApply.frag";
	const ByteBufferView stored = repository.ranges(name).front();
	// First byte of the nonce, one in the middle of the cipher text, and the last byte.
	for (std::size_t position : {std::size_t(0), stored.size() / 2, stored.size() - 1})
	{
		ByteBuffer damaged = stored.copy();
		damaged.data()[position] ^= 0x01;
		// The view points into `damaged`, which ends with this pass, so the range must be replaced
		// before the next query; the next pass or the assignment after the loop does so.
		repository.ranges(name) = {damaged.view()};
		Log::Capture capture;
		EXPECT_FALSE(repository.query(name)) << position;
		const auto messages = capture.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].level, Log::Error);
		EXPECT_EQ(messages[0].category, "Core.Resource.Repository");
		EXPECT_EQ(messages[0].text, "Error during decryption of resource ThresholdToolApply.frag from repository QuorvaneSeg");
	}
	// The repository stays usable.
	repository.ranges(name) = {stored};
	EXPECT_EQ(text(repository.query(name)), readFile(resourceDir / name));
}

TEST(ThresholdToolApplyShader, WritesTheLabelInRangeExceptOnLockedLabels)
{
	ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
	Registered registered;
	// The tool asks for the bare name.
	GL::ImageProgram program("ThresholdToolApply.frag", GL::ImageProgram::genericSamplerDefine(false), true, 0,
							 GL::CompileNow);
	ASSERT_TRUE(program.isValid());

	// With the range 0.4 to 0.6 and label 7: 0.1 and 0.9 stay 0, 0.5 turns 3 into 7, 0.5 on the
	// locked 40 stays 40, and 0.4, on the lower bound, becomes 7.
	const float values[5] = {0.1f, 0.5f, 0.9f, 0.5f, 0.4f};
	const unsigned char labels[5] = {0, 3, 0, 40, 0};
	GL::Texture image(GL_R32F, {5, 1, 1});
	image.upload(GL_RED, GL_FLOAT, values);
	GL::Texture labelMap(GL_R8, {5, 1, 1});
	labelMap.upload(GL_RED, GL_UNSIGNED_BYTE, labels);
	GL::Texture result(GL_R8, {5, 1, 1});

	std::vector<std::uint32_t> locked(8, 0);
	// One bit per label, 8 × 32 = 256 in all: label 40 is bit 8 of word 1.
	locked[40 / 32] |= 1u << (40 % 32);
	ASSERT_TRUE(program.enable());
	program.setArgument("u_low", 0.4);
	program.setArgument("u_high", 0.6);
	// GL_R8 stores a fraction of 255, so 7 / 255 comes back as the byte 7.
	program.setArgument("u_label", 7.0f / 255.0f);
	program.setArgument("u_preserveLabels", locked);
	ASSERT_TRUE(program.setArgument("u_image", image));
	ASSERT_TRUE(program.setArgument("u_labelMap", labelMap));
	ASSERT_TRUE(program.compute(result));
	program.disable();

	unsigned char read[5] = {};
	ASSERT_TRUE(result.download(GL_RED, GL_UNSIGNED_BYTE, read, sizeof(read)));
	EXPECT_EQ(std::vector<int>(read, read + 5), (std::vector<int>{0, 7, 0, 40, 7}));
}
