// Messages that name a value name it as stored, in the shortest text that reads back as it (a
// value of four bytes as a float): the grid refusal's distance and its tolerance, the published
// range of a setting and the host's refusal naming it, NIfTI header fields. Each row's value
// lies just beyond or just inside what six significant digits, six decimals or a float widened to
// a double would print.
#include "HostTestSupport.h"

#include "sdk/core/Parameter.h"
#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// One voxel of spacing 1 at `origin`: its only corner is the origin itself.
	std::shared_ptr<SharedImage> voxelAt(const Eigen::Vector3d& origin)
	{
		ImageDescriptor desc(PixelType::UByte, 1, 1, 1);
		desc.setSpacing(Eigen::Vector3d::Ones(), true);
		auto image = std::make_shared<SharedImage>(MemImage::zeros(desc));
		GridGeometry geometry;
		geometry.origin = origin;
		image->setMatrix(geometry.frameMatrix(desc));
		return image;
	}

	/// A NIfTI-1 file of 2 x 2 x 2 bytes placed by its qform, with the given qfac and voxel sizes
	/// and the qform's quaternion b, c, d and offset x, y, z.
	fs::path niftiWithPixdim(const fs::path& folder, const std::string& name, std::array<float, 4> pixdim,
							 std::array<float, 6> quatern = {})
	{
		std::array<unsigned char, 352 + 8> bytes{};
		auto put = [&](size_t offset, auto value) { std::memcpy(bytes.data() + offset, &value, sizeof value); };
		put(0, int32_t(348));
		for (size_t i = 0; i < 4; ++i)
			put(40 + 2 * i, int16_t(i == 0 ? 3 : 2));
		put(70, int16_t(2)); // unsigned 8-bit
		put(72, int16_t(8));
		for (size_t i = 0; i < 4; ++i)
			put(76 + 4 * i, pixdim[i]);
		put(108, 352.f);
		bytes[123] = 2; // millimetres
		put(252, int16_t(1));
		for (size_t i = 0; i < 6; ++i)
			put(256 + 4 * i, quatern[i]);
		std::memcpy(bytes.data() + 344, "n+1\0", 4);
		const fs::path path = folder / name;
		std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
		return path;
	}

	std::string readError(const fs::path& path)
	{
		auto read = ImageFileIO::read(path);
		return read ? std::string("read without error") : read.error();
	}
}

TEST(HostValueMessages, MessagesNameTheDecidingValueAsStoredInItsShortestText)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();

	// A 2-D image for a host run of an id whose setting ranges up to the largest int.
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(
									   TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 8, 8, 1)))),
								   root / "flat.mha"));

	struct Row
	{
		const char* what;
		std::function<std::string()> message;
		std::string says;
	};
	const Row rows[] = {
		{"a grid 0.1000001 off on a tolerance of 0.1",
		 [] { return gridMismatch(*voxelAt(Eigen::Vector3d::Zero()), *voxelAt(Eigen::Vector3d(0.1000001, 0, 0))); },
		 "its voxels lie up to 0.1000001 away from the image's in the world, more than the 0.1 allowed"},
		{"a spacing off in its seventh digit",
		 []
		 {
			 ImageDescriptor a(PixelType::UByte, 2, 2, 2), b = a;
			 a.setSpacing(Eigen::Vector3d(1, 1, 1), true);
			 b.setSpacing(Eigen::Vector3d(1, 1, 1.0002), true);
			 return gridMismatch(SharedImage(MemImage::zeros(a)), SharedImage(MemImage::zeros(b)));
		 },
		 "its voxel spacing is 1 x 1 x 1.0002, the image's 1 x 1 x 1"},
		{"a double range with a bound under 5e-7 and one of 16 digits",
		 []
		 {
			 Parameter<double> p("p", 0.5);
			 p.setRange(4e-7, 2.0 / 3.0);
			 return p.attribute("min") + " to " + p.attribute("max");
		 },
		 "4e-07 to 0.6666666666666666"},
		{"a float range",
		 []
		 {
			 Parameter<float> p("p", 0.5f);
			 p.setRange(0.01f, 1.1f);
			 return p.attribute("min") + " to " + p.attribute("max");
		 },
		 "0.01 to 1.1"},
		{"a refused setting beyond a range up to the largest int",
		 [&]
		 {
			 const auto r = HostTest::runAlgorithm({"Seg.MaskFluoroImage", QString::fromStdString((root / "flat.mha").string()),
													"--set", "margin=2147483648", "--out",
													QString::fromStdString((root / "out").string())});
			 return r.err;
		 },
		 "value '2147483648' is not valid for \"margin\": outside the range from 0 to 2147483647"},
		{"a NIfTI-1 qfac of 1.1f", [&] { return readError(niftiWithPixdim(root, "qfac.nii", {1.1f, 1, 1, 1})); },
		 "the qform's qfac (pixdim[0]) is 1.1, not 1 or -1"},
		{"a NIfTI-1 voxel size of -0.3f", [&] { return readError(niftiWithPixdim(root, "size.nii", {1, -0.3f, 1, 1})); },
		 "the voxel size pixdim[1] is -0.3, not positive"},
		{"a NIfTI-1 voxel size of 1e20f", [&] { return readError(niftiWithPixdim(root, "huge.nii", {1, 1e20f, 1, 1})); },
		 "the voxel size along axis 0 is 1e+20 mm, outside 1e-09 to 1e+09 mm"},
		{"a NIfTI-1 qoffset_x of 2e12f",
		 [&] { return readError(niftiWithPixdim(root, "far.nii", {1, 1, 1, 1}, {0, 0, 0, 2e12f, 0, 0})); },
		 "the voxels lie up to 2e+12 mm from the world's origin, beyond 1e+12 mm"},
		{"a NIfTI-1 qform quaternion of 0.6f thrice",
		 [&] { return readError(niftiWithPixdim(root, "long.nii", {1, 1, 1, 1}, {0.6f, 0.6f, 0.6f, 0, 0, 0})); },
		 "(quatern_b 0.6, quatern_c 0.6, quatern_d 0.6) is not a rotation: b*b + c*c + d*d is 1.08, more than 1"},
	};
	for (const Row& row : rows)
	{
		const std::string message = row.message();
		EXPECT_NE(message.find(row.says), std::string::npos) << row.what << ": " << message;
	}
}
