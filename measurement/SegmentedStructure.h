#pragma once
// A structure fitted to one label of a 2D label frame: a blob (the label's outline), a band
// along a fitted line, or a band along a fitted ellipse section. Each offers numbered markers (a
// measuring segment across the structure, placed by an offset in −1 … 1 along its range), axes
// (segments along the reference) and contours (point lists), and says whether the fit succeeded.

#include "measurement/ReferenceShape.h"

#include <Eigen/Core>

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::Seg
{
	using Segment = std::pair<Eigen::Vector3d, Eigen::Vector3d>;

	class SegmentedStructure
	{
	public:
		virtual ~SegmentedStructure() = default;
		SegmentedStructure(const SegmentedStructure&) = delete;
		SegmentedStructure& operator=(const SegmentedStructure&) = delete;

		/// Two world points of marker `index` at `offset` (−1 lower end, 0 middle, 1 upper end).
		virtual Segment markers(int index, double offset) const;
		virtual Segment axis(int index) const;
		virtual std::vector<Eigen::Vector3d> contour(int index) const;
		virtual bool isOk() const = 0;
		/// Why the structure is not ok, for messages ("its outline is too small ..."); empty while ok.
		virtual std::string failure() const = 0;

		int numMarkers() const { return m_numMarkers; }
		int numAxes() const { return m_numAxes; }
		int numContours() const { return m_numContours; }

	protected:
		SegmentedStructure() = default;

		int m_numMarkers = 0;
		int m_numAxes = 0;
		int m_numContours = 0;
	};

	/// The outline of a label, resampled; markers are vertical (0) and horizontal (1) chords. An
	/// outline whose samples all coincide (a label of a pixel or two) carries no marker: not ok.
	class SegmentedBlob : public SegmentedStructure
	{
	public:
		SegmentedBlob(const SharedImage* frame, unsigned char label);
		explicit SegmentedBlob(const std::vector<Eigen::Vector3d>& contour);

		void constructFromContour(const std::vector<Eigen::Vector3d>& points);

		Segment markers(int index, double offset) const override;
		std::vector<Eigen::Vector3d> contour(int index) const override;
		bool isOk() const override { return m_ok; }
		std::string failure() const override { return m_failure; }

	private:
		bool m_ok = false;
		std::string m_failure;
		std::vector<Eigen::Vector3d> m_contour;
		Eigen::Vector3d m_halfExtent = Eigen::Vector3d::Zero();
		Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
	};

	/// A structure measured against a reference shape: the label's boundary pixels split into
	/// those on the positive side of the reference (top) and the others (bottom); pixels on the
	/// reference (within a millionth of a pixel) count as bottom. A marker runs from one side to
	/// the other, so a structure without boundary pixels on both sides is not ok, and neither is
	/// one built on a frame whose markers leave the label somewhere along the range.
	class SegmentedStructureWithReference : public SegmentedStructure
	{
	public:
		explicit SegmentedStructureWithReference(const ReferenceShape* reference);

		void computeTopAndBottomPoints(const SharedImage* frame, unsigned char label);
		void computeTopAndBottomPoints(const std::vector<Eigen::Vector3d>& points);

		Segment markers(int index, double offset) const override;
		bool isOk() const override { return m_reference && m_reference->isOk() && m_failure.empty(); }
		std::string failure() const override;

		const std::vector<Eigen::Vector3d>& topPoints() const { return m_top; }
		const std::vector<Eigen::Vector3d>& bottomPoints() const { return m_bottom; }

	protected:
		void sortBoundaryPoints();
		/// Not ok unless both sides hold boundary points; `shape` names the reference ("line").
		void requireBothSides(const char* shape);
		/// Not ok when a marker end at a slider position leaves the label: within the range the
		/// label's pixels span along the reference ([lower, upper], before any margin) each end must
		/// lie within a pixel's diagonal of a labelled pixel centre; beyond it (a negative margin)
		/// inside the frame.
		void requireMarkersOnTheLabel(const SharedImage* frame, unsigned char label, double lower, double upper);

		std::vector<Eigen::Vector3d> m_top;
		std::vector<Eigen::Vector3d> m_bottom;
		/// Not owned; the derived structures point it at their own reference.
		const ReferenceShape* m_reference;
		/// Why the markers cannot be placed although the reference fits; empty while they can.
		std::string m_failure;
	};

	class SegmentedLine2DStructure : public SegmentedStructureWithReference
	{
	public:
		SegmentedLine2DStructure(const SharedImage* frame, unsigned char label, double margin);
		SegmentedLine2DStructure(const Line2DReferenceShape& reference, const std::vector<Eigen::Vector3d>& points);

		const Line2DReferenceShape& reference() const { return m_line; }
		Segment axis(int index) const override;
		/// 0: the top points, 1: the bottom points (local coordinates); otherwise empty.
		std::vector<Eigen::Vector3d> contour(int index) const override;

	private:
		Line2DReferenceShape m_line;
	};

	class SegmentedEllipseStructure : public SegmentedStructureWithReference
	{
	public:
		SegmentedEllipseStructure(const SharedImage* frame, unsigned char label, double margin);
		SegmentedEllipseStructure(const EllipseReferenceShape& reference, const std::vector<Eigen::Vector3d>& points);

		const EllipseReferenceShape& reference() const { return m_ellipse; }

	private:
		EllipseReferenceShape m_ellipse;
	};
}
