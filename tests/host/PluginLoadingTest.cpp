// The host loads the real plug-ins from a folder through their exported entry points.
#include "HostTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
	// A plug-in folder holding links to the given libraries.
	void link(const QTemporaryDir& dir, const QString& library)
	{
		// The link keeps the library's file name, which the refusal messages are matched against.
		// A failed assertion here returns only from this helper, so the calling test goes on.
		ASSERT_TRUE(QFile::link(library, dir.filePath(QFileInfo(library).fileName()))) << library.toStdString();
	}

	const QString pluginDir = QUORVANE_PLUGIN_DIR;
	const QString fixtureDir = QUORVANE_FIXTURE_DIR;
}

TEST(HostPluginLoading, ListsBothPluginsAndRefusesBrokenLibraries)
{
	QTemporaryDir dir;
	link(dir, pluginDir + "/libQuorvaneSeg.so");
	link(dir, pluginDir + "/libQuorvaneMLPlugin.so");
	link(dir, fixtureDir + "/libWrongMagicPlugin.so");
	link(dir, fixtureDir + "/libFailingInitPlugin.so");
	QFile junk(dir.filePath("libNotALibrary.so"));
	ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
	junk.write("not an ELF file");
	// Closing flushes the buffered text to disk before the host reads the folder.
	junk.close();

	auto r = HostTest::runHost({"plugins", "--plugins", dir.path()});
	// Three refused libraries do not fail the command as long as the others load; compare the next
	// test, where the only plug-in is refused and the exit code is not 0.
	EXPECT_EQ(r.exitCode, 0) << r.err;
	EXPECT_NE(r.out.find("Quorvane.ML"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Quorvane.Seg"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Plugin for advanced Segmentation and Labeling"), std::string::npos);
	EXPECT_NE(r.out.find("depends on Quorvane.ML"), std::string::npos);
	// Refused plug-ins may be named in the errors but not in the listing, so the "Test." prefix
	// must be missing from standard output.
	EXPECT_EQ(r.out.find("Test."), std::string::npos) << r.out;
	EXPECT_NE(r.err.find("libWrongMagicPlugin.so: refused: not a plug-in descriptor"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("Test.FailingInit: init returned 3"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("libNotALibrary.so: cannot be loaded"), std::string::npos) << r.err;
}

TEST(HostPluginLoading, RefusesAPluginWhoseDependencyIsMissing)
{
	QTemporaryDir dir;
	link(dir, pluginDir + "/libQuorvaneSeg.so");
	auto r = HostTest::runHost({"plugins", "--plugins", dir.path()});
	// The same library loads in the test above, where the one it depends on is linked beside it.
	EXPECT_NE(r.exitCode, 0);
	EXPECT_NE(r.err.find("Quorvane.Seg: refused: depends on 'Quorvane.ML', which is not loaded"), std::string::npos)
		<< r.err;
}

TEST(HostPluginLoading, BadCommandLinesFailWithOneClearLine)
{
	auto r = HostTest::runHost({"frobnicate"});
	// Exit code 2 marks a command line that cannot be understood; the runs in the next test that
	// fail on an id or a file give 1.
	EXPECT_EQ(r.exitCode, 2);
	EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos);
	// "novalue" has no "=", and that is reported rather than the unknown id or the file, neither
	// of which the test provides.
	r = HostTest::runHost({"run", "Seg.Nothing", "--set", "novalue", "x.mha"});
	EXPECT_EQ(r.exitCode, 2);
	EXPECT_NE(r.err.find("--set expects \"Key=value\""), std::string::npos) << r.err;
}

TEST(HostRun, UnknownAlgorithmAndUnreadableFilesFailClearly)
{
	// Both the id and the input are bad here; the message expected is the one about the id.
	auto r = HostTest::runHost({"run", "Seg.DoesNotExist", "missing.mha", "--plugins", pluginDir});
	EXPECT_EQ(r.exitCode, 1);
	EXPECT_NE(r.err.find("unknown algorithm id 'Seg.DoesNotExist'"), std::string::npos) << r.err;

	r = HostTest::runHost({"algorithms", "/nonexistent/file.mha", "--plugins", pluginDir});
	EXPECT_EQ(r.exitCode, 1);
	EXPECT_NE(r.err.find("cannot read '/nonexistent/file.mha'"), std::string::npos) << r.err;
}
