#include "tests/host/HostTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace
{
	// The OpenMP runtime prints the settings it started with when OMP_DISPLAY_ENV is set.
	std::string startupSettings(const QProcessEnvironment& extra)
	{
		QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
		env.remove("OMP_WAIT_POLICY");
		env.remove("GOMP_SPINCOUNT");
		for (const QString& key : extra.keys())
			env.insert(key, extra.value(key));
		env.insert("OMP_DISPLAY_ENV", "verbose");
		QProcess process;
		process.setProcessEnvironment(env);
		process.start(QUORVANE_HOST_EXE, {"plugins"});
		process.waitForFinished(120000);
		return process.readAllStandardError().toStdString() + process.readAllStandardOutput().toStdString();
	}
}

TEST(OpenMpDefaults, HostStartsTheRuntimeWithAShortSpin)
{
	const std::string settings = startupSettings({});
	EXPECT_NE(settings.find("GOMP_SPINCOUNT = '10000'"), std::string::npos) << settings;
}

TEST(OpenMpDefaults, TheUsersOwnSettingsWin)
{
	QProcessEnvironment spin;
	spin.insert("GOMP_SPINCOUNT", "300000");
	EXPECT_NE(startupSettings(spin).find("GOMP_SPINCOUNT = '300000'"), std::string::npos);

	QProcessEnvironment active;
	active.insert("OMP_WAIT_POLICY", "active");
	const std::string settings = startupSettings(active);
	EXPECT_NE(settings.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << settings;
	EXPECT_EQ(settings.find("GOMP_SPINCOUNT = '10000'"), std::string::npos) << settings;
}
