#pragma once
// A folder of its own holding a noisy ball as an image and its object and background seeds, the
// inputs most host tests run on; runs write into "out" beside them.

#include "HostTestSupport.h"

#include "sdk/lib/io/ImageFileIO.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace HostTest
{
	struct BallInputs
	{
		explicit BallInputs(const std::string& seedsName = "seeds.mha")
			: seeds((root / seedsName).string())
		{
			EXPECT_TRUE(Quorvane::ImageFileIO::write(*ph.image, image));
			EXPECT_TRUE(Quorvane::ImageFileIO::write(*ph.labels, seeds));
		}

		/// `quorvane run ARGUMENTS` writing into `out`.
		Result run(const QStringList& arguments) const
		{
			return runAlgorithm(arguments + QStringList{"--out", QString::fromStdString(out.string())});
		}

		QTemporaryDir dir;
		std::filesystem::path root = dir.path().toStdString();
		std::string image = (root / "ball.mha").string();
		std::string seeds;
		std::filesystem::path out = root / "out";
		Quorvane::Test::Phantom ph = Quorvane::Test::makeBallPhantom(16, 16, 12, Eigen::Vector3d(1.0, 1.0, 1.5), 5.0);
	};
}
