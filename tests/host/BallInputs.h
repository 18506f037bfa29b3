#pragma once
// A folder of its own holding a noisy ball as an image and its object and background seeds, the
// inputs most host tests run on; runs write into "out" beside them.

#include "HostTestSupport.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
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

		/// Writes a bright tube of radius 3 along z through a 32 × 32 × 30 float volume (30 720
		/// voxels) to `name` beside the ball: the input of the centerline runs.
		void writeTube(const std::string& name = "tube.mha") const
		{
			using namespace Quorvane;
			auto tube = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 32, 32, 30));
			for (int z = 0; z < 30; ++z)
				for (int y = 0; y < 32; ++y)
					for (int x = 0; x < 32; ++x)
						if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) <= 9.0)
							tube->pointer()[(z * 32 + y) * 32 + x] = 100.f;
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(tube))), root / name));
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
