#pragma once
// One contour of one frame and one label value of a label map: its points, kind, how it was made,
// an optional margin (closed kinds) or band radius (open kinds) and adaptiveness, a display name
// and free display settings. It stores itself in a Properties record and can be rasterised back
// into a label image.
//
// Points are frame-local: millimetres in x and y with the origin at the frame's centre and z 0,
// so pixel (i, j) of a w × h frame lies at ((i − (w − 1)/2)·sx, (j − (h − 1)/2)·sy). These are the
// frame's image coordinates, the same whatever the frame's pose in the world.

#include "labelmap/ContourInside.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Flags.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	class Contour : public Configurable
	{
	public:
		enum class Type : int
		{
			ClosedPolyLine = 0,
			ClosedSpline = 1,
			ClosedLoop = 2,
			SmartSpline = 3,
			OpenSpline = 4,
			OpenPolyline = 5
		};

		/// How a contour was made. A new contour is `Created`; contours traced from a label map
		/// carry `Traced` to `Stored` (62).
		enum class CreationMode : std::uint32_t
		{
			None = 0,
			Created = 1 << 0,
			Traced = 1 << 1,
			Approximated = 1 << 2,
			FromLabelMap = 1 << 3,
			Automatic = 1 << 4,
			Stored = 1 << 5
		};
		/// The creation mode of contours made by label map to contours.
		static constexpr std::uint32_t tracedFromLabelMap = 62;

		Contour() = default;
		Contour(const Contour& other);
		Contour(Contour&& other);
		/// Replaces every field with the other's (assigning a contour to itself changes nothing).
		Contour& operator=(const Contour& other);
		Contour& operator=(Contour&& other);
		~Contour() override;

		/// Reads the keys present in the record; an absent key keeps its field, except "type",
		/// which then reads as ClosedPolyLine with a warning. Null does nothing.
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		static std::string typeToString(const Type& type);
		/// Exact, case-sensitive match of a stored name; anything else warns and gives ClosedPolyLine.
		static Type stringToType(const std::string& text);

		bool isOpen() const { return type == Type::OpenSpline || type == Type::OpenPolyline; }

		/// The contour rasterised on the grid of the focused frame of `labelMap`: 1 inside, 0
		/// outside. Closed kinds fill the curve; open kinds paint a band of `marginOrRadius` pixels
		/// (10 when unset) along it with the GPU spline painter, which needs an OpenGL context (the
		/// calling thread's own is made current when none is). Null when the set has no focused frame.
		std::unique_ptr<TypedImage<std::uint8_t>> labelMapFromContour(const SharedImageSet& labelMap) const;
		/// The same pixels, kept only over the box of the frame's grid that holds them: a closed
		/// curve without a margin is rasterised within its box alone; a band or a refined curve is
		/// made over the frame and cropped. Empty for no focused frame.
		std::optional<ContourInside> inside(const SharedImageSet& labelMap) const;

		Flags<CreationMode> creationMode = CreationMode::Created;
		Type type = Type::ClosedPolyLine;
		std::vector<Eigen::Vector3d> points;
		int labelValue = 1;
		int frame = 0;
		std::string name;
		std::optional<int> marginOrRadius;
		std::optional<int> adaptiveness;
		Properties displayConfiguration;

	private:
		/// The descriptor of the masks made for the focused frame of `labelMap`: one channel of
		/// unsigned 8-bit values. Empty for no focused frame.
		static std::optional<ImageDescriptor> maskDescriptor(const SharedImageSet& labelMap);
		/// The inside of a closed curve on the first slice of a grid of `desc`.
		Spline::InsideRaster closedRaster(const ImageDescriptor& desc) const;
		/// Paints the band of an open contour into `result` (left as it is when painting fails).
		void rasteriseOpen(TypedImage<std::uint8_t>& result, const std::shared_ptr<SharedImage>& frame) const;
	};

	/// Equal in adaptiveness, margin or radius, type, creation mode, frame, label value and
	/// points (exactly); name and display settings are not compared.
	bool operator==(const Contour& a, const Contour& b);
	bool operator!=(const Contour& a, const Contour& b);
}
