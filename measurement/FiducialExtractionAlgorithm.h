#pragma once
// Finds spherical fiducial markers in a 3D image of unsigned 16-bit voxels, or their circular
// cross-sections in one slice of it. Around each candidate position a small region is cut out,
// its subpixel edge points whose gradient points towards the region's centre are fitted with a
// sphere (3D) or circle (2D) by a seeded RANSAC, and the fit is kept when its inliers cover
// enough directions around the centre. Candidates are the clicked point or the positions found
// by a template detection over the whole image or slice (FiducialCandidateDetection.cpp).
//
// `compute` may run on a worker thread while `abort` is called from another; the abort flag and
// the status are the only state the two threads share.

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	template <typename T>
	class TypedImage;

	class FiducialExtractionAlgorithm : public Algorithm
	{
	public:
		enum Mode : int
		{
			TwoDimensional = 0,
			ThreeDimensional = 1
		};

		/// One marker: centre in world millimetres and radius in millimetres.
		struct Fiducial
		{
			Eigen::Vector3d center = Eigen::Vector3d::Zero();
			double radius = 0.0;
		};

		FiducialExtractionAlgorithm(const SharedImage* image, Mode mode);
		~FiducialExtractionAlgorithm() override;

		/// Exactly one image set whose first frame has unsigned 16-bit voxels in CPU memory.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		void compute() override;
		/// The centres of the last run's fiducials as one point cloud (the list itself stays).
		OwningDataList takeOutput() override;
		int status() const override { return m_status.load(); }
		/// Asks a running `compute` to stop before its next candidate; safe from any thread.
		void abort();

		Mode mode() const { return m_mode; }
		void setMode(Mode mode);
		/// Stores the minimum contrast when it lies in 0 to 1; other values are ignored.
		void setMinContrast(double contrast);

		const std::vector<Fiducial>& fiducials() const { return m_fiducials; }

		void computeFiducial3D(const Eigen::Vector3d& worldPoint, double roiSize);
		void computeFiducial2D(const Eigen::Vector3d& worldPoint, double roiSize);

		/// A copy of one slice (owned by the caller, with the volume's value scale and shift), the
		/// volume dimensions, the mapping of slice axes to voxel axes (negative: mirrored) and the
		/// spacing along the slice axes; null for an unsupported orientation or a slice index
		/// outside the volume.
		std::unique_ptr<TypedImage<unsigned short>> getSliceImage(int slice, Eigen::Vector3i& dims,
																  Eigen::Vector3i& axes,
																  Eigen::Vector3d& spacing) const;

		/// RANSAC sphere fit (centre x, y, z, radius); a diameter below 0 fits the radius too.
		/// Returns the fit error, +infinity when no model was found, negative on failure.
		static double fitSphereToPointCloud(const std::vector<Eigen::Vector3d>& points, Eigen::Vector4d& sphere,
											std::vector<Eigen::Vector3d>& inliers, double tolerance, double diameter);
		/// RANSAC circle fit (centre x, y, radius); as `fitSphereToPointCloud`.
		static double fitCircleToPointCloud(const std::vector<Eigen::Vector2d>& points, Eigen::Vector3d& circle,
											std::vector<Eigen::Vector2d>& inliers, double tolerance, double diameter);

		/// Candidate centres (voxel coordinates) of one slice, strongest first.
		void detectFiducials2D(int slice, std::vector<Eigen::Vector3d>& centers, std::vector<double>* scores);
		/// Candidate centres (voxel coordinates) over the volume, strongest first.
		void detectFiducials3D(std::vector<Eigen::Vector3d>& centers);

		/// Half side (voxels) of the region examined around a candidate along an axis of this
		/// spacing: the region spans 2·h + 1 voxels and covers at least `roiSize` mm plus a margin.
		static int roiHalfSide(double roiSize, double spacing);

		/// The image's largest side in mm (0 without an image): the bound of "roiSize" and
		/// "diameter" that `configuration` publishes.
		double largestExtent() const;

		// Parameters, set directly by the panel before `compute`.
		double contrast = 0.1;
		int slice = -1;
		int sliceStep = 2;
		Eigen::Vector3d point = Eigen::Vector3d::Zero();
		double roiSize = 10.0;
		double diameter = 6.0;
		bool fixedDiameter = true;
		bool globalDetection = true;
		double minCoverage = 0.8;
		double scoreThreshold = 0.75;
		bool sliceSphere = false;

	private:
		struct SliceBuffers;

		/// One slice's pixels (size.x() columns by size.y() rows) into `pixels`, with the outputs
		/// of `getSliceImage`; false for an unsupported orientation or a slice outside the volume.
		bool readSlice(int slice, std::vector<unsigned short>& pixels, Eigen::Vector2i& size, Eigen::Vector3i& dims,
					   Eigen::Vector3i& axes, Eigen::Vector3d& spacing) const;
		/// `detectFiducials2D` with the per-slice images in `buffers`, reused from slice to slice.
		void detectInSlice(int slice, SliceBuffers& buffers, std::vector<Eigen::Vector3d>& centers,
						   std::vector<double>* scores);
		std::vector<Eigen::Vector3i> candidates(int sliceIndex, bool threeDimensional);
		bool aborted() const { return m_abort.load(std::memory_order_relaxed); }

		const SharedImage* m_image;
		std::vector<Fiducial> m_fiducials;
		Mode m_mode;
		std::atomic<bool> m_abort{false};
		std::atomic<int> m_status{Unknown};
	};
}
