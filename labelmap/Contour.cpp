/*
 * Turns a drawn contour into a byte mask on the grid of a label map's focused frame, and writes
 * the contour to and reads it from properties. Closed types are rasterised on the CPU and, when a
 * margin is set, re-decided near the curve by a watershed; open types are painted as a band under
 * an OpenGL context. `labelMapFromContour` yields the full mask, `inside` a cropped one, and both
 * take their grid from `maskDescriptor` first. Neither applies `labelValue`: the caller gets
 * inside or outside, not the contour's label.
 */
#include "labelmap/Contour.h"

#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/MorphologyPasses.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlLoop.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* contourCategory = "Seg.Contour";
		// These strings are the stored form of the type, so changing one makes contours saved with
		// it load as `ClosedPolyLine`. The first entry is also the fallback of `typeToString`.
		constexpr std::array<std::pair<Contour::Type, const char*>, 6> typeNames{{
			{Contour::Type::ClosedPolyLine, "Closed PolyLine"},
			{Contour::Type::ClosedSpline, "Closed Spline"},
			{Contour::Type::ClosedLoop, "Closed Loop"},
			{Contour::Type::SmartSpline, "Smart Spline"},
			{Contour::Type::OpenSpline, "Open Spline"},
			{Contour::Type::OpenPolyline, "Open Polyline"},
		}};

		/// Label value of the outside seeds of the margin refinement; the watershed keeps 254 and 255.
		constexpr std::uint8_t outsideSeed = 253;
		/// Re-decides a band of `margin` pixels on each side of the rasterised curve with a watershed
		/// over `frame`: the eroded inside seeds 1, the eroded outside seeds 253.
		void refineWithWatershed(TypedImage<std::uint8_t>& result, const std::shared_ptr<SharedImage>& frame, int margin)
		{
			auto inside = result.clone();
			auto outside = result.clone();
			if (!inside || !outside)
				return;
			// Inverts the copy in place: inside pixels become 0 and the rest 253, so the two
			// images are complementary before the erosion.
			for (size_t i = 0; i < outside->elementCount(); ++i)
				outside->pointer()[i] = outside->pointer()[i] ? 0 : outsideSeed;
			// With a margin of 3, pixels up to about 3 from the curve lose their seed on either
			// side and are left to the flood. At 0 every pixel stays a seed and nothing is left to
			// decide.
			if (margin >= 1)
			{
				morphologyInPasses(*inside, false, margin);
				morphologyInPasses(*outside, false, margin);
			}
			auto seeds = inside->clone();
			// Erosion only shrinks the two complementary sets, so no pixel is claimed by both.
			// What neither claims stays 0, which is the unseeded band.
			for (size_t i = 0; i < seeds->elementCount(); ++i)
				if (outside->pointer()[i])
					seeds->pointer()[i] = outside->pointer()[i];
			SharedImageSet image(frame);
			SharedImageSet labels(std::shared_ptr<MemImage>(std::move(seeds)));
			WatershedSegmentationAlgorithm watershed(image, labels);
			watershed.compute();
			// On failure the plain raster in `result` stands, since it has not been touched up to
			// here.
			if (watershed.status() != Algorithm::Success)
				return;
			const auto* flooded = static_cast<const TypedImage<std::uint8_t>*>(labels.mem(0));
			for (size_t i = 0; i < result.elementCount(); ++i)
				result.pointer()[i] = flooded->pointer()[i] == outsideSeed ? 0 : flooded->pointer()[i];
		}
	}

	// Paints the band around an open curve into `result`, which the caller passes in zeroed. Every
	// early return leaves it that way, so a failure looks like an empty contour.
	void Contour::rasteriseOpen(TypedImage<std::uint8_t>& result, const std::shared_ptr<SharedImage>& frame) const
	{
		if (points.size() < 2 || !frame)
			return;
		double radius = 10.0;
		if (marginOrRadius)
			radius = double(*marginOrRadius);
		else
			QV_LOG(Log::Warning, "", "The open contour has no logged radius. Setting it to 10.");
		// Stored as a percentage, used as a fraction: 30 becomes 0.3.
		double adaptivenessFraction = 0.5;
		if (adaptiveness)
			adaptivenessFraction = double(*adaptiveness) / 100.0;
		else
			QV_LOG(Log::Warning, "", "The open contour has no logged adaptiveness. Setting it to 50.");

		// The points are in the frame's image coordinates; the painter takes world coordinates.
		// As for closed contours, the curve lies in the frame's first slice.
		const ImageDescriptor desc = frame->descriptor();
		// Image coordinates have their origin in the middle of the volume. With 5 slices of
		// spacing 2 the first slice lies at -0.5 * 4 * 2 = -4; with a single slice the offset is
		// 0.
		const double firstSlice = -0.5 * double(desc.slices - 1) * desc.spacing.z();
		const Eigen::Matrix4d toWorld = frame->matrixToWorld();
		std::vector<Eigen::Vector3d> world;
		world.reserve(points.size());
		for (const Eigen::Vector3d& p : points)
			world.push_back((toWorld * Eigen::Vector4d(p.x(), p.y(), p.z() + firstSlice, 1.0)).head<3>());

		// Declared before the painter, so it is destroyed after it and the context lasts through
		// the painting and the painter's clean-up.
		GL::ContextGuard context;
		if (!context.isValid())
		{
			QV_LOG(Log::Error, contourCategory, "No OpenGL context for painting the open contour; the result stays empty");
			return;
		}
		Spline spline(world, false);
		SharedImageSet image(frame);
		SplineLabelPainterAlgorithm painter(&image);
		// The painter receives the address of a local, so `spline` has to be declared before it to
		// outlive it.
		painter.setSpline(&spline);
		painter.numSplinePts.setValue(type == Type::OpenPolyline ? 0 : 100);
		painter.radius.setValue(radius);
		painter.adaptiveness.setValue(adaptivenessFraction);
		painter.label.setValue(1);
		painter.compute();
		auto painted = painter.takeOutput().extractFirstImage();
		const MemImage* band = painted ? painted->mem(0) : nullptr;
		// The copy below works on raw bytes: a band of another pixel type or size would be misread
		// or read past its end.
		if (painter.status() != Algorithm::Success || !band || band->type() != PixelType::UByte ||
			band->elementCount() != result.elementCount())
			return;
		std::copy_n(static_cast<const std::uint8_t*>(band->pointer()), result.elementCount(), result.pointer());
	}

	// The members are listed by hand. A new one has to be added here, in the move constructor and
	// in the move assignment, and considered in `configure`, `configuration` and `operator==`.
	Contour::Contour(const Contour& other)
		: Configurable(other)
		, creationMode(other.creationMode)
		, type(other.type)
		, points(other.points)
		, labelValue(other.labelValue)
		, frame(other.frame)
		, name(other.name)
		, marginOrRadius(other.marginOrRadius)
		, adaptiveness(other.adaptiveness)
		, displayConfiguration(other.displayConfiguration)
	{
	}

	Contour::Contour(Contour&& other)
		: Configurable(other)
		, creationMode(other.creationMode)
		, type(other.type)
		, points(std::move(other.points))
		, labelValue(other.labelValue)
		, frame(other.frame)
		, name(std::move(other.name))
		, marginOrRadius(other.marginOrRadius)
		, adaptiveness(other.adaptiveness)
		, displayConfiguration(std::move(other.displayConfiguration))
	{
	}

	Contour& Contour::operator=(const Contour& other)
	{
		// The copy is made before anything is changed, so an allocation that throws leaves this
		// contour as it was.
		if (this != &other)
		{
			Contour copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	Contour& Contour::operator=(Contour&& other)
	{
		// Moving the points or the name onto themselves could empty them.
		if (this == &other)
			return *this;
		creationMode = other.creationMode;
		type = other.type;
		points = std::move(other.points);
		labelValue = other.labelValue;
		frame = other.frame;
		name = std::move(other.name);
		marginOrRadius = other.marginOrRadius;
		adaptiveness = other.adaptiveness;
		displayConfiguration = std::move(other.displayConfiguration);
		return *this;
	}

	Contour::~Contour() = default;

	std::string Contour::typeToString(const Type& type)
	{
		for (const auto& [value, text] : typeNames)
			if (value == type)
				return text;
		QV_LOG(Log::Warning, "", "This should not be reached. There is an issue with the serialization of a contour.");
		return typeNames.front().second;
	}

	// The match is exact, including case: "Closed PolyLine" is known, but "Open PolyLine" is not,
	// as the stored text is "Open Polyline". Unknown text yields `ClosedPolyLine`.
	Contour::Type Contour::stringToType(const std::string& text)
	{
		for (const auto& [value, stored] : typeNames)
			if (text == stored)
				return value;
		QV_LOG(Log::Warning, "",
			   "This should not be reached. There is an issue with the serialization of a contour. The type string is "
			   "invalid. Setting Polyline as default");
		return Type::ClosedPolyLine;
	}

	void Contour::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("labelValue", labelValue);
		std::string typeText;
		properties->param("type", typeText);
		type = stringToType(typeText);
		std::vector<double> coordinates;
		// The list holds x, y, z per point: 6 numbers give two points, while 7 are rejected and
		// the current points stay.
		if (properties->param("points", coordinates) && coordinates.size() % 3 == 0)
		{
			points.resize(coordinates.size() / 3);
			for (size_t i = 0; i < points.size(); ++i)
				points[i] = Eigen::Vector3d(coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
		}
		properties->param("name", name);
		properties->param("frame", frame);
		std::uint32_t mode = 0;
		if (properties->param("creationMode", mode))
			creationMode = Flags<CreationMode>::fromBits(mode);
		// The optionals are set only when a value was found, because an absent margin and a margin
		// of 0 differ: the first skips the watershed, the second runs it.
		int value = 0;
		if (properties->param("marginOrRadius", value))
			marginOrRadius = value;
		if (properties->param("adaptiveness", value))
			adaptiveness = value;
		if (const Properties* display = properties->subProperties("display configuration"))
			displayConfiguration.copyFrom(*display);
	}

	void Contour::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		// The points as one list of coordinates, x y z after x y z.
		std::vector<double> coordinates;
		coordinates.reserve(points.size() * 3);
		for (const auto& p : points)
			coordinates.insert(coordinates.end(), {p.x(), p.y(), p.z()});
		properties->setParam("points", coordinates);
		properties->setParam("labelValue", labelValue);
		properties->setParam("type", typeToString(type));
		properties->setParam("name", name);
		properties->setParam("frame", frame);
		properties->setParam("creationMode", creationMode.bits());
		if (marginOrRadius)
			properties->setParam("marginOrRadius", *marginOrRadius);
		if (adaptiveness)
			properties->setParam("adaptiveness", *adaptiveness);
		// The old block is removed first, so that keys of an earlier save do not survive beside
		// the new ones.
		properties->removeSubProperties("display configuration");
		Properties* display = properties->addSubProperties("display configuration");
		display->copyFrom(displayConfiguration);
	}

	// Grid of the mask: size and spacing of the focused frame, but one byte channel with shift 0
	// and scale 1, so that stored bytes equal label values. Empty when no frame is focused or it
	// has no memory image.
	std::optional<ImageDescriptor> Contour::maskDescriptor(const SharedImageSet& labelMap)
	{
		const int f = labelMap.focusedIndex();
		const MemImage* focused = f >= 0 ? labelMap.mem(f) : nullptr;
		if (!focused)
			return std::nullopt;
		ImageDescriptor desc = focused->descriptor();
		desc.pixelType = PixelType::UByte;
		desc.channels = 1;
		desc.shift = 0.0;
		desc.scale = 1.0;
		return desc;
	}

	// Rasterises a closed curve into a box of pixels with its position in the slice. A
	// `ClosedLoop` is first replaced by the loop's internal points; only `ClosedPolyLine` sets the
	// last argument, the other types go through as splines.
	Spline::InsideRaster Contour::closedRaster(const ImageDescriptor& desc) const
	{
		std::vector<Eigen::Vector3d> pts = points;
		if (type == Type::ClosedLoop)
			pts = GlLoop(points).internalPoints();
		// One slice of the frame receives the curve: the first, as for a 2D frame.
		return Spline(pts, true).rasteriseInside(desc.width, desc.height, desc.spacing, type == Type::ClosedPolyLine);
	}

	// Null means there was no focused frame or no memory for the mask; a contour that could not be
	// painted gives a mask of zeros instead.
	std::unique_ptr<TypedImage<std::uint8_t>> Contour::labelMapFromContour(const SharedImageSet& labelMap) const
	{
		const std::optional<ImageDescriptor> desc = maskDescriptor(labelMap);
		if (!desc)
			return nullptr;
		auto result = TypedImage<std::uint8_t>::zeros(*desc);
		if (!result)
			return nullptr;

		const int f = labelMap.focusedIndex();
		if (isOpen())
		{
			rasteriseOpen(*result, labelMap.getShared(f));
			return result;
		}

		const Spline::InsideRaster raster = closedRaster(*desc);
		// Copies the box row by row into the first slice. In a frame 100 wide, row 2 of a box at
		// x0 = 10, y0 = 5 starts at (5 + 2) * 100 + 10 = 710.
		for (int y = 0; y < raster.height; ++y)
			std::copy_n(raster.pixels.data() + size_t(y) * size_t(raster.width), raster.width,
						result->pointer() + size_t(raster.y0 + y) * size_t(desc->width) + size_t(raster.x0));
		if (marginOrRadius)
			refineWithWatershed(*result, labelMap.getShared(f), *marginOrRadius);
		return result;
	}

	// Gives the same inside as `labelMapFromContour`, but for a plain closed curve without
	// allocating a mask of the whole frame.
	std::optional<ContourInside> Contour::inside(const SharedImageSet& labelMap) const
	{
		const std::optional<ImageDescriptor> desc = maskDescriptor(labelMap);
		if (!desc || desc->width < 1)
			return std::nullopt;
		const size_t gridWidth = size_t(desc->width);
		// The slices count as one tall image: 4 slices of 50 rows make 200 grid rows. A slice
		// count below 1 is taken as 1.
		const size_t gridRows = size_t(desc->height) * size_t(std::max(desc->slices, 1));
		// A band or a refined curve is decided over the whole frame; only its box is kept.
		if (isOpen() || marginOrRadius)
		{
			auto whole = labelMapFromContour(labelMap);
			if (!whole)
				return std::nullopt;
			return ContourInside::croppedFrom(whole->pointer(), gridWidth, gridRows);
		}
		// The curve lies in the first slice, so the box's row within the slice is also its row in
		// the stacked grid.
		Spline::InsideRaster raster = closedRaster(*desc);
		ContourInside result;
		result.gridWidth = gridWidth;
		result.gridRows = gridRows;
		result.x0 = size_t(raster.x0);
		result.y0 = size_t(raster.y0);
		result.width = size_t(raster.width);
		result.rows = size_t(raster.height);
		result.pixels = std::move(raster.pixels);
		return result;
	}

	// The name and the display configuration do not count, so renamed or recoloured contours stay
	// equal. Coordinates are compared exactly, without tolerance.
	bool operator==(const Contour& a, const Contour& b)
	{
		return a.adaptiveness == b.adaptiveness && a.marginOrRadius == b.marginOrRadius && a.type == b.type &&
			   a.creationMode.bits() == b.creationMode.bits() && a.frame == b.frame && a.labelValue == b.labelValue &&
			   a.points == b.points;
	}

	bool operator!=(const Contour& a, const Contour& b) { return !(a == b); }
}
