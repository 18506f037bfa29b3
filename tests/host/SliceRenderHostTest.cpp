// "quorvane slice": a slice of an image with a label's outline, rendered by the GL layer to PNG.
#include "HostTestSupport.h"

#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/SliceScene.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;

namespace
{
	// A 40 × 30 × 10 grey ramp and a label map with a box of label 1 (x 10..25, y 8..20, z 3..7)
	// and a box of label 2 (x 30..35, y 2..5, every slice).
	struct Files
	{
		QTemporaryDir dir;
		std::string image = dir.filePath("image.mha").toStdString();
		std::string labels = dir.filePath("labels.mha").toStdString();
		std::string png = dir.filePath("slice.png").toStdString();

		explicit Files(const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(),
					   const std::function<void(TypedImage<float>&)>& alter = {})
		{
			ImageDescriptor desc(PixelType::Float, 40, 30, 10);
			desc.setSpacing(spacing, true);
			auto ramp = TypedImage<float>::create(desc);
			ImageDescriptor labelDesc(PixelType::UByte, 40, 30, 10);
			labelDesc.setSpacing(spacing, true);
			auto map = TypedImage<uint8_t>::zeros(labelDesc);
			for (int z = 0; z < 10; ++z)
				for (int y = 0; y < 30; ++y)
					for (int x = 0; x < 40; ++x)
					{
						ramp->at(x, y, z) = float(x + y);
						map->at(x, y, z) = inBox(x, y, z) ? 1 : (x >= 30 && x <= 35 && y >= 2 && y <= 5) ? 2 : 0;
					}
			if (alter)
				alter(*ramp);
			SharedImageSet imageSet(std::shared_ptr<MemImage>(std::move(ramp)));
			SharedImageSet labelSet(std::shared_ptr<MemImage>(std::move(map)));
			EXPECT_TRUE(ImageFileIO::write(imageSet, image));
			EXPECT_TRUE(ImageFileIO::write(labelSet, labels));
		}

		static bool inBox(int x, int y, int z) { return x >= 10 && x <= 25 && y >= 8 && y <= 20 && z >= 3 && z <= 7; }

		HostTest::Result slice(QStringList options) const
		{
			QStringList arguments = {"slice", QString::fromStdString(image), "--labels", QString::fromStdString(labels),
									 "--png", QString::fromStdString(png), "--plugins", QUORVANE_PLUGIN_DIR};
			return HostTest::runHost(arguments + options, false);
		}
	};

	bool isYellow(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; }
}

TEST(HostSlice, OutlineOfTheLabelLiesOnItsBoundaryInAPngOfTheSlice)
{
	Files files;
	const auto r = files.slice({"--index", "5", "--scale", "2"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	const std::string said = "slice.png (80 x 60 pixels): axial slice 5 of 10 across axis 2, patient left on the right, "
							 "anterior up, with the outline of label 1 (58 voxel edges)";
	EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
	const QImage png(QString::fromStdString(files.png));
	ASSERT_FALSE(png.isNull());
	ASSERT_EQ(png.size(), QSize(80, 60));

	// Every yellow pixel lies on a voxel next to the box's edge (inside or just outside).
	auto boundary = [](int x, int y)
	{
		const bool here = Files::inBox(x, y, 5);
		return here != Files::inBox(x - 1, y, 5) || here != Files::inBox(x + 1, y, 5) ||
			   here != Files::inBox(x, y - 1, 5) || here != Files::inBox(x, y + 1, 5);
	};
	for (int py = 0; py < png.height(); ++py)
		for (int px = 0; px < png.width(); ++px)
		{
			if (isYellow(png.pixelColor(px, py)))
			{
				EXPECT_TRUE(boundary(px / 2, py / 2)) << px << ", " << py;
			}
		}
	// The four sides run along pixel boundaries (voxel x 10 … 25 and y 8 … 20 cover pixels 20 … 51
	// and 16 … 41); one of the two pixels beside each side is drawn all along it.
	auto drawn = [&](int ax, int ay, int bx, int by)
	{
		return isYellow(png.pixelColor(ax, ay)) || isYellow(png.pixelColor(bx, by));
	};
	for (int px = 20; px <= 51; ++px)
	{
		EXPECT_TRUE(drawn(px, 15, px, 16)) << "top " << px;
		EXPECT_TRUE(drawn(px, 41, px, 42)) << "bottom " << px;
	}
	for (int py = 16; py <= 41; ++py)
	{
		EXPECT_TRUE(drawn(19, py, 20, py)) << "left " << py;
		EXPECT_TRUE(drawn(51, py, 52, py)) << "right " << py;
	}
	// The image itself is shown under the outline: the ramp grows to the right and downwards.
	EXPECT_LT(png.pixelColor(4, 4).red(), png.pixelColor(70, 50).red());

	// Outside the box's slices there is no label 1: no outline.
	const auto empty = files.slice({"--index", "1"});
	ASSERT_EQ(empty.exitCode, 0) << empty.err;
	EXPECT_NE(empty.out.find("(0 voxel edges)"), std::string::npos) << empty.out;
	const QImage plain(QString::fromStdString(files.png));
	ASSERT_EQ(plain.size(), QSize(40, 30));
	for (int py = 0; py < plain.height(); ++py)
		for (int px = 0; px < plain.width(); ++px)
			EXPECT_FALSE(isYellow(plain.pixelColor(px, py)));
}

TEST(HostSlice, OtherAxesAndSpacingsKeepTheSliceProportions)
{
	// Across x the slice is y by z: 30 voxels of 1 mm by 10 voxels of 2 mm, shown at 1 mm pixels.
	Files files(Eigen::Vector3d(1.0, 1.0, 2.0));
	const auto r = files.slice({"--axis", "0", "--label", "2", "--index", "32"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	const QImage png(QString::fromStdString(files.png));
	ASSERT_EQ(png.size(), QSize(30, 20));
	// Label 2 spans y 2..5 on every slice: its outline runs along the top and bottom rows.
	EXPECT_NE(r.out.find("(28 voxel edges)"), std::string::npos) << r.out;
}

TEST(HostSlice, BadRequestsAreRefusedWithAReason)
{
	Files files;
	struct Case
	{
		QStringList options;
		int exitCode;
		const char* message;
	};
	for (const Case& c : {Case{{"--index", "10"}, 1, "slice 10 is outside the image's 10 slices across axis 2"},
						  Case{{"--axis", "3"}, 2, "--axis expects a whole number from 0 to 2, got '3'"},
						  Case{{"--label", "0"}, 2, "--label expects a whole number from 1 to 255"},
						  Case{{"--scale", "x"}, 2, "--scale expects a whole number"}})
	{
		const auto r = files.slice(c.options);
		EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	}

	// A label map of another grid.
	QTemporaryDir dir;
	const std::string small = dir.filePath("small.mha").toStdString();
	SharedImageSet labels(
		std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 8, 8, 8))));
	ASSERT_TRUE(ImageFileIO::write(labels, small));
	auto r = HostTest::runHost({"slice", QString::fromStdString(files.image), "--labels", QString::fromStdString(small),
								"--png", QString::fromStdString(files.png), "--plugins", QUORVANE_PLUGIN_DIR});
	EXPECT_EQ(r.exitCode, 1);
	EXPECT_NE(r.err.find("the label map does not lie on the image's grid"), std::string::npos) << r.err;

	r = HostTest::runHost(
		{"slice", QString::fromStdString(files.image), "--labels", QString::fromStdString(files.labels)});
	EXPECT_EQ(r.exitCode, 2);
	EXPECT_NE(r.err.find("slice needs one image, one label map (--labels FILE) and --png FILE"), std::string::npos);
}

TEST(HostSlice, TheWindowSpansTheFiniteValuesOnly)
{
	// The ramp x + y runs from 0 to 68: drawn in that window, voxel (x, y) has the grey
	// 255 (x + y) / 68, whatever NaN or infinities the slice drawn or another slice holds.
	constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	struct Voxel
	{
		int x, y, z;
		float value;
	};
	const std::vector<Voxel> cases[] = {
	    {},
	    {{20, 15, 5, inf}},
	    {{20, 15, 5, -inf}},
	    {{20, 15, 1, inf}, {21, 15, 2, -inf}},
	    {{20, 15, 5, inf}, {21, 15, 5, -inf}, {22, 15, 5, nan}, {3, 3, 1, inf}, {4, 4, 1, -inf}},
	};
	for (const std::vector<Voxel>& changed : cases)
	{
		Files files(Eigen::Vector3d::Ones(), [&](TypedImage<float>& ramp) {
			for (const Voxel& v : changed)
				ramp.at(v.x, v.y, v.z) = v.value;
		});
		const auto r = files.slice({"--index", "5"});
		ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
		const QImage png(QString::fromStdString(files.png));
		ASSERT_EQ(png.size(), QSize(40, 30));
		// Voxels away from the changed ones and from the outline of label 1.
		for (const auto& [x, y] : {std::pair{0, 0}, {2, 2}, {5, 28}, {35, 25}, {38, 10}, {30, 1}, {39, 29}})
		{
			const double expected = 255.0 * (x + y) / 68.0;
			EXPECT_NEAR(png.pixelColor(x, y).red(), expected, 2.0) << changed.size() << " changed voxels, at " << x << ", " << y;
		}
	}
}

TEST(HostSlice, EveryPixelShowsItsVoxelsTrueValueFromTheFileAndTheOutlineAlongEveryEdge)
{
	// Images written with their element type and value scaling in the header, rendered by the
	// host: every pixel against the picture computed from the true voxel values.
	namespace SliceModel = Quorvane::Test;
	using NonFinite = SliceModel::NonFinite;
	constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	const std::vector<SliceModel::SliceCase> cases = {
	    {"float, +inf voxel, label on the left and bottom edges, 4 px", PixelType::Float, 1, 0, 1, 0,
	     {{NonFinite::Voxel, 5, 4, inf}}, {{0, 3, 5, 8}}, 2, 4},
	    {"int16 scale -1, label over the whole slice", PixelType::Short, -1, 0, 1, 0, {}, {{0, 11, 0, 8}}},
	    {"double x 1e300, NaN row at the bottom, label in the bottom right corner, 2 px", PixelType::Double, 1, 0,
	     1e300, 0, {{NonFinite::Row, 0, 8, nan}}, {{10, 11, 7, 8}}, 2, 2},
	    {"double + 1e9, -inf column at the left edge, label along it", PixelType::Double, 1, 0, 1, 1e9,
	     {{NonFinite::Column, 0, 0, -inf}}, {{0, 0, 0, 8}}},
	    {"uint16 scale -1 shift -100 across x, label in the top right corner, 3 px", PixelType::UShort, -1, -100, 1, 0,
	     {}, {{6, 8, 0, 1}}, 0, 3},
	};
	for (const SliceModel::SliceCase& c : cases)
	{
		SliceModel::SliceScene scene(c);
		QTemporaryDir dir;
		const std::string image = dir.filePath("image.mha").toStdString();
		const std::string labels = dir.filePath("labels.mha").toStdString();
		const std::string png = dir.filePath("slice.png").toStdString();
		ASSERT_TRUE(ImageFileIO::write(*scene.image, image)) << c.what;
		ASSERT_TRUE(ImageFileIO::write(*scene.labels, labels)) << c.what;
		const auto r = HostTest::runHost({"slice", QString::fromStdString(image), "--labels",
										  QString::fromStdString(labels), "--png", QString::fromStdString(png),
										  "--axis", QString::number(c.axis), "--index", QString::number(SliceModel::sliceLayer),
										  "--scale", QString::number(c.pixelsPerVoxel), "--plugins", QUORVANE_PLUGIN_DIR},
										 false);
		ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
		// The model lays the slice's second voxel axis downwards; across x that is z, which a
		// sagittal picture draws upwards (superior up).
		const QImage picture(QString::fromStdString(png));
		EXPECT_EQ(scene.expected.mismatches(c.axis == 0 ? picture.mirrored(false, true) : picture, 1.0), "") << c.what;
	}
}

TEST(HostSlice, EachSliceIsDrawnInTheRadiologicalConventionOfTheImagesDirection)
{
	// A 3 × 4 × 5 volume whose voxel (x, y, z) holds x + 3 y + 12 z, drawn in the grey window 0 … 59;
	// the voxel axes point along the columns of D in the LPS world (x towards the patient's left,
	// y posterior, z superior). Axial: patient left on the right, anterior up; coronal: patient
	// left on the right, superior up; sagittal: anterior on the left, superior up; oblique: as stored.
	struct Voxel
	{
		int x, y, z;
	};
	struct OrientationCase
	{
		const char* what;
		Eigen::Matrix3d directions;
		int axis, index;
		const char* name;
		QSize size;
		Voxel topLeft, topRight, bottomLeft, bottomRight;
	};
	auto columns = [](Eigen::Vector3d x, Eigen::Vector3d y, Eigen::Vector3d z)
	{
		Eigen::Matrix3d d;
		d << x, y, z;
		return d;
	};
	const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
	const Eigen::Matrix3d fromRas = Eigen::Vector3d(-1, -1, 1).asDiagonal();
	const Eigen::Matrix3d upAndForward = columns({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
	const Eigen::Matrix3d permuted = columns({0, 0, 1}, {1, 0, 0}, {0, 1, 0});
	const double c30 = std::sqrt(3.0) / 2.0;
	const Eigen::Matrix3d turned30 = columns({c30, 0.5, 0}, {-0.5, c30, 0}, {0, 0, 1});
	const Eigen::Matrix3d oblique = columns(Eigen::Vector3d(2, 2, -1) / 3, Eigen::Vector3d(-1, 2, 2) / 3,
											Eigen::Vector3d(2, -1, 2) / 3);
	const OrientationCase cases[] = {
		{"identity across z", identity, 2, 2, "axial", {3, 4}, {0, 0, 2}, {2, 0, 2}, {0, 3, 2}, {2, 3, 2}},
		{"identity across y", identity, 1, 1, "coronal", {3, 5}, {0, 1, 4}, {2, 1, 4}, {0, 1, 0}, {2, 1, 0}},
		{"identity across x", identity, 0, 1, "sagittal", {4, 5}, {1, 0, 4}, {1, 3, 4}, {1, 0, 0}, {1, 3, 0}},
		{"x right, y anterior, across z", fromRas, 2, 2, "axial", {3, 4}, {2, 3, 2}, {0, 3, 2}, {2, 0, 2}, {0, 0, 2}},
		{"x right, y anterior, across x", fromRas, 0, 1, "sagittal", {4, 5}, {1, 3, 4}, {1, 0, 4}, {1, 3, 0}, {1, 0, 0}},
		{"y superior, z anterior, across z", upAndForward, 2, 2, "coronal", {3, 4}, {0, 3, 2}, {2, 3, 2}, {0, 0, 2},
		 {2, 0, 2}},
		{"x superior, y left, z posterior, across z", permuted, 2, 2, "coronal", {4, 3}, {2, 0, 2}, {2, 3, 2},
		 {0, 0, 2}, {0, 3, 2}},
		{"x superior, y left, z posterior, across x", permuted, 0, 1, "axial", {4, 5}, {1, 0, 0}, {1, 3, 0},
		 {1, 0, 4}, {1, 3, 4}},
		{"x superior, y left, z posterior, across y", permuted, 1, 1, "sagittal", {5, 3}, {2, 1, 0}, {2, 1, 4},
		 {0, 1, 0}, {0, 1, 4}},
		{"turned 30 degrees about z, across z", turned30, 2, 2, "axial", {3, 4}, {0, 0, 2}, {2, 0, 2}, {0, 3, 2},
		 {2, 3, 2}},
		{"turned 60 degrees about the diagonal, across z", oblique, 2, 2, "oblique", {3, 4}, {0, 0, 2}, {2, 0, 2},
		 {0, 3, 2}, {2, 3, 2}},
	};
	for (const OrientationCase& c : cases)
	{
		QTemporaryDir dir;
		const std::string image = dir.filePath("image.mha").toStdString();
		const std::string labels = dir.filePath("labels.mha").toStdString();
		const std::string png = dir.filePath("slice.png").toStdString();
		auto volume = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 3, 4, 5));
		for (int z = 0; z < 5; ++z)
			for (int y = 0; y < 4; ++y)
				for (int x = 0; x < 3; ++x)
					volume->at(x, y, z) = float(x + 3 * y + 12 * z);
		Eigen::Matrix4d worldToImage = Eigen::Matrix4d::Identity();
		worldToImage.topLeftCorner<3, 3>() = c.directions.transpose();
		SharedImageSet imageSet(std::shared_ptr<MemImage>(std::move(volume)));
		imageSet.get(0)->setMatrix(worldToImage);
		SharedImageSet labelSet(
			std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 3, 4, 5))));
		labelSet.get(0)->setMatrix(worldToImage);
		ASSERT_TRUE(ImageFileIO::write(imageSet, image)) << c.what;
		ASSERT_TRUE(ImageFileIO::write(labelSet, labels)) << c.what;
		const auto r = HostTest::runHost({"slice", QString::fromStdString(image), "--labels",
										  QString::fromStdString(labels), "--png", QString::fromStdString(png),
										  "--axis", QString::number(c.axis), "--index", QString::number(c.index),
										  "--plugins", QUORVANE_PLUGIN_DIR},
										 false);
		ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find(std::string(": ") + c.name + " slice " + std::to_string(c.index)), std::string::npos)
			<< c.what << "\n" << r.out;
		const QImage picture(QString::fromStdString(png));
		ASSERT_EQ(picture.size(), c.size) << c.what;
		const std::pair<QPoint, Voxel> corners[] = {{{0, 0}, c.topLeft},
													{{c.size.width() - 1, 0}, c.topRight},
													{{0, c.size.height() - 1}, c.bottomLeft},
													{{c.size.width() - 1, c.size.height() - 1}, c.bottomRight}};
		for (const auto& [pixel, voxel] : corners)
		{
			const double grey = 255.0 * (voxel.x + 3 * voxel.y + 12 * voxel.z) / 59.0;
			EXPECT_NEAR(picture.pixelColor(pixel).red(), grey, 1.5)
				<< c.what << ": pixel " << pixel.x() << ", " << pixel.y() << " shows voxel " << voxel.x << ", "
				<< voxel.y << ", " << voxel.z;
		}
	}
}
