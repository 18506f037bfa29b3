/*
 * Finds round markers in an unsigned 16-bit volume and stores a world-space centre and a radius
 * for each. compute() checks the inputs and runs the 3D or the 2D path. Both get voxel candidates
 * from candidates(), cut a region around each, derive subpixel edge points from its gradients and
 * fit a sphere or circle by seeded RANSAC. A fit counts only if its inliers cover enough
 * directions and no earlier fiducial already claims its place. abort() sets a flag that the loops
 * poll, and takeOutput() hands out the centres of the last run.
 */
#include "measurement/FiducialExtractionAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/geometry/Fitting.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/Gradients.h"
#include "sdk/lib/processing/ImageProcessing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		constexpr int RansacIterations = 70;
		constexpr int AngleBins = 16;
		constexpr double BinDegrees = 360.0 / AngleBins;

		// The bin of an angle in degrees (−180 … 180) over the full turn; an angle that rounds to
		// 360 after the wrap still lands in the last bin.
		int angleBin(double degrees)
		{
			// Negative angles wrap first: −90 becomes 270 and, at 22.5 degrees a bin, falls into
			// bin 12.
			if (degrees < 0.0)
				degrees += 360.0;
			return std::clamp(int(degrees / BinDegrees), 0, AngleBins - 1);
		}

		double degrees(double y, double x) { return std::atan2(y, x) * 180.0 / M_PI; }

		// A sample index: two 32-bit outputs make a double in [0, 1] scaled to the last index.
		int sampleIndex(std::mt19937& generator, size_t count)
		{
			// The second output forms the high 32 bits. The product may round u up to exactly 1,
			// which still gives count − 1, a valid index. A count of 0 would wrap around, so
			// ransac() returns before sampling when there are no points.
			const double first = double(generator());
			const double second = double(generator());
			const double u = std::fma(second, 4294967296.0, first) * 5.421010862427522e-20;
			return int(u * double(count - 1));
		}

		// Seeded RANSAC over sphere or circle fits with a fixed or free radius.
		template <int D, typename Fit>
		double ransac(const std::vector<Eigen::Matrix<double, D, 1>>& points, Eigen::Matrix<double, D + 1, 1>& model,
					  std::vector<Eigen::Matrix<double, D, 1>>& inliers, double tolerance, double diameter, Fit fit)
		{
			using Vec = Eigen::Matrix<double, D, 1>;
			if (points.empty())
				return -1.0;
			// The fixed seed makes the same points give the same model on each run.
			std::mt19937 generator(0);
			// A negative diameter means a free radius, for which 1 is only the starting value.
			// Otherwise half the diameter is used and the last entry of fixed holds it constant
			// through each fit.
			const double r0 = diameter >= 0.0 ? diameter / 2.0 : 1.0;
			std::array<bool, D + 1> fixed{};
			fixed[D] = diameter >= 0.0;
			Eigen::Matrix<double, D + 1, 1> best = Eigen::Matrix<double, D + 1, 1>::Zero();
			size_t bestCount = 0;
			double bestError = std::numeric_limits<double>::infinity();
			std::vector<Vec> bestInliers;
			std::vector<Vec> sample(D + 1);
			std::vector<Vec> current;
			for (int iteration = 0; iteration < RansacIterations; ++iteration)
			{
				// Points are drawn with replacement, four for a sphere and three for a circle, so
				// a sample may hold the same point twice.
				for (auto& s : sample)
					s = points[size_t(sampleIndex(generator, points.size()))];
				Vec centre = Vec::Zero();
				double radius = r0;
				double error = 0.0;
				// A failed fit ends the whole search, not just this iteration. The caller's model
				// and inliers are then left as they were.
				if (fit(sample, centre, radius, fixed, error) != 0)
					return -1.0;
				current.clear();
				for (const Vec& p : points)
					if (std::abs((p - centre).norm() - radius) < tolerance)
						current.push_back(p);
				// Only a strictly larger consensus replaces the best one, so the earlier of two
				// equal ones stays. As bestCount starts at 0, an empty set never reaches the
				// second fit.
				if (current.size() <= bestCount)
					continue;
				// The second fit starts from the sample's centre and radius and uses all its
				// inliers. They are not selected again afterwards, so the stored inliers are those
				// of the sample's model, not of the refined one.
				if (fit(current, centre, radius, fixed, error) != 0)
					return -1.0;
				best.template head<D>() = centre;
				best[D] = radius;
				bestError = error;
				bestInliers = current;
				bestCount = current.size();
			}
			// If no iteration found an inlier, the model is all zero, the inliers are empty and
			// the error is infinite. Only a negative return value signals failure.
			model = best;
			inliers = std::move(bestInliers);
			return bestError;
		}

		/// A number for messages: integers in full, others in the shortest text that reads back as
		/// the value, with a point before the fraction whatever the global locale.
		template <typename T>
		std::string text(const T& value)
		{
			if constexpr (std::is_integral_v<T>)
				return std::to_string(value);
			else
				return String::number(value);
		}

		// Fits from several candidates of one marker (slices of one sphere that the detection's
		// suppression window left apart) are one fiducial: distinct markers cannot overlap, so a
		// centre within the smaller radius of an earlier fiducial is that fiducial again. The
		// earlier candidate, the stronger detection, keeps its fit.
		void appendUnlessSameMarker(std::vector<FiducialExtractionAlgorithm::Fiducial>& fiducials,
									const FiducialExtractionAlgorithm::Fiducial& fit)
		{
			// For two fits of radius 3 mm, centres 2 mm apart are one marker and the later fit is
			// dropped, while centres 3 mm apart are kept as two. The result depends on the order
			// of the calls.
			for (const auto& f : fiducials)
				if ((f.center - fit.center).norm() < std::min(f.radius, fit.radius))
					return;
			fiducials.push_back(fit);
		}

		// The odd side, in voxels, of the region of `roi` mm around a candidate at `spacing` mm:
		// n = ⌈roi / spacing⌉ voxels plus a margin, 2·⌊n / 2⌋ + 5. Computed in doubles, so that no
		// size overflows.
		double roiSideVoxels(double roi, double spacing)
		{
			// A region of 10 mm at 0.5 mm gives n = 20 and a side of 25 voxels. An odd n = 21 also
			// gives 25. The smallest side is 5, since fmax keeps n from falling below 0.
			const double n = std::fmax(std::ceil(roi / spacing), 0.0);
			return 2.0 * std::floor(n / 2.0) + 5.0;
		}

		// Why the region of `roi` mm around a candidate cannot lie inside an image axis of `count`
		// voxels at `spacing` mm; empty when it can.
		std::string regionProblem(double roi, double spacing, int count, const char* axis)
		{
			const double side = roiSideVoxels(roi, spacing);
			if (side <= double(count))
				return {};
			return "The region of " + text(roi) + " mm spans " + text(side) + " voxels along " + axis +
				   ", more than the image's " + text(count) + "; choose a smaller region size";
		}
	}

	FiducialExtractionAlgorithm::FiducialExtractionAlgorithm(const SharedImage* image, Mode mode)
		: m_image(image)
		, m_mode(mode)
	{
	}

	FiducialExtractionAlgorithm::~FiducialExtractionAlgorithm() = default;

	// Accepts a single volume set whose first image is in main memory with unsigned 16-bit voxels.
	// Only that first image is used. With a null algorithm the call just answers whether the data
	// fits.
	bool FiducialExtractionAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::VOLUME, Data::NONE);
		if (!set || set->size() < 1)
			return false;
		SharedImage* first = set->get(0);
		if (!first || !first->hasMem() || first->descriptor().pixelType != PixelType::UShort)
			return false;
		if (algorithm)
			*algorithm = new FiducialExtractionAlgorithm(first, ThreeDimensional);
		return true;
	}

	void FiducialExtractionAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		int newMode = m_mode;
		if (properties->param("mode", newMode) && newMode != m_mode)
		{
			// A mode change is signalled here, before the other parameters are read, and once more
			// at the end of the method.
			m_mode = Mode(newMode);
			signalParametersChanged.emitSignal();
		}
		properties->param("slice", slice);
		properties->param("sliceStep", sliceStep);
		properties->param("point", point);
		properties->param("contrast", contrast);
		properties->param("roiSize", roiSize);
		properties->param("diameter", diameter);
		properties->param("fixedDiameter", fixedDiameter);
		properties->param("globalDetection", globalDetection);
		properties->param("minCoverage", minCoverage);
		properties->param("scoreThreshold", scoreThreshold);
		properties->param("sliceSphere", sliceSphere);
		signalParametersChanged.emitSignal();
	}

	void FiducialExtractionAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("mode", int(m_mode), int(ThreeDimensional));
		properties->setParam("slice", slice, -1);
		properties->setParam("sliceStep", sliceStep, 2);
		properties->setParam("point", point, Eigen::Vector3d::Zero().eval());
		properties->setParam("contrast", contrast, 0.1);
		properties->setParam("roiSize", roiSize, 10.0);
		properties->setParam("diameter", diameter, 6.0);
		properties->setParam("fixedDiameter", fixedDiameter, true);
		properties->setParam("globalDetection", globalDetection, true);
		properties->setParam("minCoverage", minCoverage, 0.8);
		properties->setParam("scoreThreshold", scoreThreshold, 0.75);
		properties->setParam("sliceSphere", sliceSphere, false);
		// The region and the marker must fit into the image: larger sizes are refused.
		if (const double extent = largestExtent(); extent > 0.0)
		{
			const std::string upper = String::number(extent);
			for (const char* key : {"roiSize", "diameter"})
				properties->setParamAttributes(key, {{"min", "0"}, {"max", upper}});
		}
	}

	// The longest side of the volume in millimetres: 512 × 512 × 100 voxels at 0.5, 0.5 and 2 mm
	// give 256. Without an image or with a non-finite extent it returns 0, for which
	// configuration() sets no limits.
	double FiducialExtractionAlgorithm::largestExtent() const
	{
		if (!m_image)
			return 0.0;
		const ImageDescriptor d = m_image->descriptor();
		const Eigen::Vector3d extent =
			Eigen::Vector3d(d.width, d.height, d.slices).cwiseProduct(d.spacing);
		return extent.allFinite() ? extent.maxCoeff() : 0.0;
	}

	void FiducialExtractionAlgorithm::setMode(Mode mode)
	{
		if (mode == m_mode)
			return;
		m_mode = mode;
		signalParametersChanged.emitSignal();
	}

	void FiducialExtractionAlgorithm::setMinContrast(double value)
	{
		// Written as a negated range test so that NaN, which fails every comparison, is refused
		// too.
		if (!(value >= 0.0 && value <= 1.0) || value == contrast)
			return;
		contrast = value;
		signalParametersChanged.emitSignal();
	}

	void FiducialExtractionAlgorithm::abort()
	{
		// compute() stores Success only at its start, so this Error outlasts the aborted run
		// unless that run goes on to store InvalidInput.
		m_status.store(Error);
		m_abort.store(true);
	}

	int FiducialExtractionAlgorithm::roiHalfSide(double roi, double spacing)
	{
		// Saturated, so that a huge region gives a huge side rather than an overflow.
		const double side = std::fmin(roiSideVoxels(roi, spacing), double(std::numeric_limits<int>::max()));
		// A side of 25 gives 12 voxels on each side of the candidate. At the saturated side the
		// half is 1073741823, so twice the half plus one still fits an int.
		return int((side - 1.0) / 2.0);
	}

	void FiducialExtractionAlgorithm::compute()
	{
		m_status.store(Success);
		if (!m_image || !m_image->hasMem() || m_image->descriptor().pixelType != PixelType::UShort)
		{
			m_status.store(InvalidInput);
			QV_LOG(Log::Error, "", "Cannot measure cube. Input volume does not exist or does not have required type");
			return;
		}
		const Eigen::Vector3d spacing = m_image->descriptor().spacing;
		// The negated comparison also refuses a NaN region size. Spacing is checked here because
		// the later steps divide by it.
		if (!(roiSize > 0.0) || !std::isfinite(roiSize) || !spacing.allFinite() || spacing.minCoeff() <= 0.0)
		{
			m_status.store(InvalidInput);
			QV_LOG(Log::Error, "", "The region size and the image spacing must be positive");
			return;
		}
		if (!(diameter > 0.0) || !std::isfinite(diameter))
		{
			m_status.store(InvalidInput);
			QV_LOG(Log::Error, "", "The marker diameter must be a positive number of millimetres");
			return;
		}
		if (diameter > largestExtent())
		{
			m_status.store(InvalidInput);
			QV_LOG(Log::Error, "", "The marker diameter of " + text(diameter) + " mm exceeds the image's largest extent, " +
									   text(largestExtent()) + " mm");
			return;
		}
		// Clears a request left from an earlier run before detection and fitting start to poll the
		// flag. The refusals above return before this point, so they keep the previous fiducials
		// and emit no output signal.
		m_abort.store(false);
		Timer timer;
		m_fiducials.clear();
		// Any other mode value, which configure() can set, runs neither path and leaves the list
		// empty.
		if (m_mode == ThreeDimensional)
			computeFiducial3D(point, roiSize);
		else if (m_mode == TwoDimensional)
			computeFiducial2D(point, roiSize);
		QV_LOG(Log::Results, "", "Fiducial extraction took " + text(std::llround(timer.getPassedMsAndReset())) + " ms");
		signalOutputChanged.emitSignal();
	}

	OwningDataList FiducialExtractionAlgorithm::takeOutput()
	{
		// The centres are copied and m_fiducials stays as it is, so a repeated call gives the same
		// points. The radii are not part of the output.
		OwningDataList output;
		if (m_fiducials.empty())
			return output;
		std::vector<Eigen::Vector3d> centres;
		for (const Fiducial& f : m_fiducials)
			centres.push_back(f.center);
		output.add(std::make_unique<PointCloud>(std::move(centres), std::vector<Eigen::Vector3d>{}, "Fiducials"));
		return output;
	}

	// Returns voxel indices in the volume's own axis order, for the 2D path as well. Detected
	// candidates come strongest first, an order on which the later merging of fits relies. Without
	// global detection the only candidate is the stored point.
	std::vector<Eigen::Vector3i> FiducialExtractionAlgorithm::candidates(int sliceIndex, bool threeDimensional)
	{
		std::vector<Eigen::Vector3d> centers;
		if (globalDetection)
		{
			if (threeDimensional)
				detectFiducials3D(centers);
			else
				detectFiducials2D(sliceIndex, centers, nullptr);
		}
		else
			centers.push_back(m_image->worldToPixel(point));
		std::vector<Eigen::Vector3i> result;
		for (const auto& c : centers)
		{
			// Converting a non-finite or huge double to int is undefined, so such centres are
			// dropped first.
			if (!c.allFinite() || c.cwiseAbs().maxCoeff() > 1e9)
				continue;
			// Adding 0.5 before truncation rounds a non-negative coordinate to the nearest index:
			// 12.6 becomes 13.
			result.emplace_back(int(c.x() + 0.5), int(c.y() + 0.5), int(c.z() + 0.5));
		}
		return result;
	}

	void FiducialExtractionAlgorithm::computeFiducial3D(const Eigen::Vector3d& worldPoint, double roi)
	{
		// candidates() reads the member, not the argument, so the point must be stored before that
		// call.
		point = worldPoint;
		m_fiducials.clear();
		const MemImage* volume = m_image->mem();
		const auto* voxels = dynamic_cast<const TypedImage<unsigned short>*>(volume);
		if (!voxels)
			return;
		const Eigen::Vector3d spacing = voxels->descriptor().spacing;
		const Eigen::Vector3i dims(voxels->width(), voxels->height(), voxels->slices());
		// A region larger than the image fits around no candidate, so the run is refused before
		// the costly detection.
		for (int k = 0; k < 3; ++k)
			if (const std::string problem = regionProblem(roi, spacing[k], dims[k], k == 0 ? "x" : k == 1 ? "y" : "z");
				!problem.empty())
			{
				m_status.store(InvalidInput);
				QV_LOG(Log::Error, "", problem);
				return;
			}
		const Eigen::Vector3i half(roiHalfSide(roi, spacing.x()), roiHalfSide(roi, spacing.y()),
								   roiHalfSide(roi, spacing.z()));
		const Eigen::Vector3i side = 2 * half + Eigen::Vector3i::Ones();
		const std::vector<Eigen::Vector3i> positions = candidates(slice, true);

		const int w = dims.x(), h = dims.y(), d = dims.z();
		// For a side of 25 this is 12.5, the middle of voxel 12 when voxel i spans i to i + 1.
		const Eigen::Vector3d roiCentre = side.cast<double>() / 2.0;
		// A point counts as an inlier when it lies within one voxel, measured along the finest
		// axis, of the fitted surface.
		const double tolerance = spacing.minCoeff();
		const double fitDiameter = fixedDiameter ? diameter : -1.0;
		// The inliers cover at most as many cells as there are points: fewer points than the
		// coverage needs cannot give a fiducial, so such a candidate skips the fit.
		auto tooFewForCoverage = [this](size_t count) { return 2.0 * double(count) / (AngleBins * AngleBins) < minCoverage; };

		// The candidates are independent: they are fitted in parallel, each thread with its own
		// region images, and the fiducials are kept in candidate order.
		const long long count = (long long)positions.size();
		std::vector<Fiducial> found(positions.size());
		// Bytes rather than std::vector<bool>, whose packed bits would make threads write to the
		// same memory for neighbouring candidates.
		std::vector<uint8_t> isFiducial(positions.size(), 0);
		// An exception must not leave an OpenMP region, so each thread's work goes through run()
		// and rethrow() follows after the region.
		ParallelExceptions exceptions;
#pragma omp parallel if (count > 1)
		{
			// The optionals let each thread declare its images here and construct them inside
			// run(), where a failed allocation can be caught.
			std::optional<TypedImage<unsigned short>> roiImageSlot;
			std::optional<TypedImage<float>> gxSlot, gySlot, gzSlot, magnitudeSlot;
			exceptions.run([&] {
				roiImageSlot.emplace(side);
				// The region keeps the volume's value scale, so that its float copy and gradients
				// are of true values: a negative scale stores a bright marker as dark voxels.
				roiImageSlot->setScale(voxels->scale());
				roiImageSlot->setShift(voxels->shift());
				gxSlot.emplace(side);
				gySlot.emplace(side);
				gzSlot.emplace(side);
				magnitudeSlot.emplace(side);
				// The curvature correction of the edge points works in millimetres.
				magnitudeSlot->setSpacing(spacing, true);
			});
			std::vector<unsigned short> scratch;
			std::vector<ImageProcessing::EdgePoint3D> edges;
			std::vector<Eigen::Vector3d> worldPoints, inliers;
#pragma omp for schedule(dynamic)
			// Scheduled dynamically because the cost varies widely: some candidates return at the
			// border test, others go through the full fit.
			for (long long i = 0; i < count; ++i)
				exceptions.run([&] {
					TypedImage<unsigned short>& roiImage = *roiImageSlot;
					TypedImage<float>& gx = *gxSlot, &gy = *gySlot, &gz = *gzSlot, &magnitude = *magnitudeSlot;
					if (aborted())
						return;
					const Eigen::Vector3i& c = positions[size_t(i)];
					// The region is never cropped or shifted. With a half side of 12 and a width
					// of 100, only x from 12 to 87 passes.
					if (c.z() < half.z() || c.z() + half.z() >= d || c.y() < half.y() || c.y() + half.y() >= h ||
						c.x() < half.x() || c.x() + half.x() >= w)
						return;
					const Eigen::Vector3i origin = c - half;
					for (int z = 0; z < side.z(); ++z)
						for (int y = 0; y < side.y(); ++y)
							std::copy_n(&voxels->at(origin.x(), origin.y() + y, origin.z() + z), side.x(),
										&roiImage.at(0, y, z));
					// One hot or dead voxel would stretch the range the contrast threshold is scaled to.
					ImageProcessing::clampOutliers(roiImage.pointer(), roiImage.elementCount(), scratch);
					auto roiFloat = ImageProcessing::createFloat(roiImage, ImageProcessing::UnitRange);
					if (!roiFloat || !ImageProcessing::computeGradient3D(*roiFloat, gx, gy, gz))
						return;
					for (size_t k = 0; k < magnitude.elementCount(); ++k)
						magnitude.pointer()[k] = std::sqrt(gx.pointer()[k] * gx.pointer()[k] +
														   gy.pointer()[k] * gy.pointer()[k] +
														   gz.pointer()[k] * gz.pointer()[k]);
					edges.clear();
					ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(magnitude, gx, gy, gz, float(contrast), edges, true);
					worldPoints.clear();
					for (const auto& [p, o] : edges)
					{
						// An edge is kept when its orientation points back towards the region's
						// centre. For a point straight to the right, towards is (1, 0, 0), so an
						// orientation of (−1, 0, 0) gives −1 and passes. A point exactly at the
						// centre gives 0 and is dropped.
						Eigen::Vector3d towards = p - roiCentre;
						if (towards.norm() > 0.0)
							towards.normalize();
						if (o.dot(towards) < 0.0)
							worldPoints.push_back(m_image->pixelToWorld(p + origin.cast<double>()));
					}
					// The bound of 16 also holds when minCoverage is so low that the coverage test
					// lets everything through.
					if (worldPoints.size() < 16 || tooFewForCoverage(worldPoints.size()))
						return;
					Eigen::Vector4d sphere;
					if (fitSphereToPointCloud(worldPoints, sphere, inliers, tolerance, fitDiameter) < 0.0)
						return;
					const Eigen::Vector3d centre = sphere.head<3>();
					// Both angles are taken against the same x, so its sign puts them in the same
					// half turn. Apart from x = 0, only 8 · 8 + 8 · 8 = 128 of the 256 cells can
					// be reached, hence the factor 2 in the coverage. With minCoverage 0.8, at
					// least 103 cells must be hit.
					bool cells[AngleBins][AngleBins] = {};
					int covered = 0;
					for (const auto& q : inliers)
					{
						const Eigen::Vector3d v = q - centre;
						bool& cell = cells[angleBin(degrees(v.y(), v.x()))][angleBin(degrees(v.z(), v.x()))];
						covered += cell ? 0 : 1;
						cell = true;
					}
					if (tooFewForCoverage(size_t(covered)))
						return;
					found[size_t(i)] = {centre, sphere[3]};
					isFiducial[size_t(i)] = 1;
				});
		}
		exceptions.rethrow();
		// After an abort the fiducials of the candidates examined so far stay.
		if (aborted())
			m_abort.store(false);
		// Merging runs serially in candidate order after the parallel part, so which of two
		// overlapping fits survives does not depend on thread timing.
		for (size_t i = 0; i < found.size(); ++i)
			if (isFiducial[i])
				appendUnlessSameMarker(m_fiducials, found[i]);
	}

	void FiducialExtractionAlgorithm::computeFiducial2D(const Eigen::Vector3d& worldPoint, double roi)
	{
		point = worldPoint;
		m_fiducials.clear();
		Eigen::Vector3i dims, axes;
		Eigen::Vector3d spacing;
		// Besides the pixels this yields the volume's size, the mapping from slice to volume axes
		// and the spacing in slice order, which the conversions below need.
		auto sliceImage = getSliceImage(slice, dims, axes, spacing);
		if (!sliceImage)
		{
			m_status.store(InvalidInput);
			return;
		}
		for (int k = 0; k < 2; ++k)
			if (const std::string problem =
					regionProblem(roi, spacing[k], k == 0 ? sliceImage->width() : sliceImage->height(),
								  k == 0 ? "the slice's columns" : "the slice's rows");
				!problem.empty())
			{
				m_status.store(InvalidInput);
				QV_LOG(Log::Error, "", problem);
				return;
			}
		const std::vector<Eigen::Vector3i> positions = candidates(slice, false);
		const Eigen::Vector2i half(roiHalfSide(roi, spacing.x()), roiHalfSide(roi, spacing.y()));
		const Eigen::Vector3i side(2 * half.x() + 1, 2 * half.y() + 1, 1);
		// One set of region images serves all candidates, since this loop is serial. Each pass
		// overwrites the whole region.
		TypedImage<unsigned short> roiImage(side);
		roiImage.setScale(sliceImage->scale());
		roiImage.setShift(sliceImage->shift());
		TypedImage<float> gx(side), gy(side), magnitude(side);
		magnitude.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), 1.0), true);
		QV_LOG(Log::Results, "", text(positions.size()) + " detection candidates");
		const Eigen::Vector2d roiCentre(side.x() / 2.0, side.y() / 2.0);
		const double tolerance = std::min(spacing.x(), spacing.y());
		const double fitDiameter = fixedDiameter ? diameter : -1.0;
		std::vector<ImageProcessing::EdgePoint2D> edges;
		std::vector<unsigned short> scratch;
		std::vector<Eigen::Vector2d> worldPoints, inliers;
		for (const Eigen::Vector3i& q : positions)
		{
			if (aborted())
			{
				// The fiducials found before the abort stay in the list, and the request counts as
				// handled.
				m_abort.store(false);
				break;
			}
			// Converts the volume index to slice column, row and depth. With axes (−2, 0, −1) and
			// a volume of 100 × 80 × 60, voxel (10, 20, 5) becomes (54, 10, 59).
			Eigen::Vector3i s;
			for (int k = 0; k < 3; ++k)
			{
				const int a = std::abs(axes[k]);
				s[k] = axes[k] < 0 ? dims[a] - 1 - q[a] : q[a];
			}
			// The region must lie wholly inside the slice, as in 3D.
			if (s.x() < half.x() || s.x() + half.x() >= sliceImage->width() || s.y() < half.y() ||
				s.y() + half.y() >= sliceImage->height())
				continue;
			for (int y = 0; y < side.y(); ++y)
				std::copy_n(&sliceImage->at(s.x() - half.x(), s.y() - half.y() + y), side.x(), &roiImage.at(0, y));
			ImageProcessing::clampOutliers(roiImage.pointer(), roiImage.elementCount(), scratch);
			auto roiFloat = ImageProcessing::createFloat(roiImage, ImageProcessing::UnitRange);
			if (!roiFloat || !ImageProcessing::computeGradient2D(*roiFloat, gx, gy))
				continue;
			for (size_t i = 0; i < magnitude.elementCount(); ++i)
				magnitude.pointer()[i] = std::hypot(gx.pointer()[i], gy.pointer()[i]);
			edges.clear();
			ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(magnitude, gx, gy, float(contrast), edges, true);
			worldPoints.clear();
			double worldZ = 0.0;
			for (const auto& [p, o] : edges)
			{
				Eigen::Vector2d towards = p - roiCentre;
				if (towards.norm() > 0.0)
					towards.normalize();
				if (!(o.dot(towards) < 0.0))
					continue;
				const Eigen::Vector3d t(p.x() + s.x() - half.x(), p.y() + s.y() - half.y(), s.z());
				Eigen::Vector3d voxel;
				for (int k = 0; k < 3; ++k)
				{
					const int a = std::abs(axes[k]);
					voxel[a] = axes[k] < 0 ? dims[a] - 1 - t[k] : t[k];
				}
				const Eigen::Vector3d world = m_image->pixelToWorld(voxel);
				worldPoints.emplace_back(world.x(), world.y());
				// The circle is fitted in world x and y alone. The height comes from the last edge
				// point kept, which presumes that the slice lies at one world z.
				worldZ = world.z();
			}
			if (worldPoints.size() < 10)
				continue;
			Eigen::Vector3d circle;
			if (fitCircleToPointCloud(worldPoints, circle, inliers, tolerance, fitDiameter) < 0.0)
				continue;
			int bins[AngleBins] = {};
			for (const auto& p : inliers)
				++bins[angleBin(degrees(p.y() - circle.y(), p.x() - circle.x()))];
			// A direction counts only with two or more inliers, so a lone stray point covers
			// nothing. With minCoverage 0.8, 13 of the 16 bins are needed, as 12 give only 0.75.
			const int covered = int(std::count_if(std::begin(bins), std::end(bins), [](int n) { return n >= 2; }));
			if (double(covered) / AngleBins < minCoverage)
				continue;
			// The third entry of the circle is its radius, not a coordinate.
			appendUnlessSameMarker(m_fiducials, {Eigen::Vector3d(circle.x(), circle.y(), worldZ), circle.z()});
		}
	}

	std::unique_ptr<TypedImage<unsigned short>> FiducialExtractionAlgorithm::getSliceImage(int sliceIndex,
																						   Eigen::Vector3i& dims,
																						   Eigen::Vector3i& axes,
																						   Eigen::Vector3d& spacing) const
	{
		std::vector<unsigned short> pixels;
		Eigen::Vector2i size;
		if (!readSlice(sliceIndex, pixels, size, dims, axes, spacing))
			return nullptr;
		// The slice gets its own memory and does not refer to the volume's voxels.
		auto result = TypedImage<unsigned short>::create(Eigen::Vector3i(size.x(), size.y(), 1));
		if (!result)
			return nullptr;
		std::copy(pixels.begin(), pixels.end(), result->pointer());
		result->setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), 1.0), true);
		// The slice holds the volume's stored values, and so its value scale.
		result->setScale(m_image->descriptor().scale);
		result->setShift(m_image->descriptor().shift);
		return result;
	}

	bool FiducialExtractionAlgorithm::readSlice(int sliceIndex, std::vector<unsigned short>& pixels,
												Eigen::Vector2i& size, Eigen::Vector3i& dims, Eigen::Vector3i& axes,
												Eigen::Vector3d& spacing) const
	{
		const auto* voxels = m_image ? dynamic_cast<const TypedImage<unsigned short>*>(m_image->mem()) : nullptr;
		if (!voxels)
			return false;
		dims = Eigen::Vector3i(voxels->width(), voxels->height(), voxels->slices());
		// Entry k names the volume axis along slice columns, rows and depth in turn. A negative
		// entry means that the axis runs backwards. Axis 0 can carry no sign, so this encoding
		// cannot express a reversed x.
		axes = Eigen::Vector3i(0, 1, 2);
		const Eigen::Vector3d imageSpacing = voxels->descriptor().spacing;
		const Eigen::Matrix3d r = m_image->matrix().topLeftCorner<3, 3>();
		// For a rotation matrix, 0.99 allows a tilt of about 8 degrees. Rotation within the slice
		// plane is not limited in this case.
		if (r(2, 2) > 0.99)
		{
			if (sliceIndex < 0 || sliceIndex >= dims.z())
			{
				QV_LOG(Log::Error, "", "Slice index " + text(sliceIndex) + " lies outside the volume");
				return false;
			}
			size = dims.head<2>();
			const unsigned short* first = &voxels->at(0, 0, sliceIndex);
			// One slice lies contiguously in memory, so it is copied as a single block.
			pixels.assign(first, first + size_t(dims.x()) * size_t(dims.y()));
		}
		else if (-r(1, 2) > 0.99 && -r(2, 0) > 0.99 && r(0, 1) > 0.99)
		{
			axes = Eigen::Vector3i(-2, 0, -1);
			if (sliceIndex < 0 || sliceIndex >= dims.y())
			{
				QV_LOG(Log::Error, "", "Slice index " + text(sliceIndex) + " lies outside the volume");
				return false;
			}
			size = Eigen::Vector2i(dims.z(), dims.x());
			pixels.resize(size_t(dims.z()) * size_t(dims.x()));
			// Columns run along z from the last slice down: with 60 slices, column 0 reads z = 59.
			// Rows run along x, and the slice index selects y.
			for (int row = 0; row < dims.x(); ++row)
				for (int column = 0; column < dims.z(); ++column)
					pixels[size_t(row) * size_t(dims.z()) + size_t(column)] =
						voxels->at(row, sliceIndex, dims.z() - 1 - column);
		}
		else
		{
			QV_LOG(Log::Error, "", "Image orientation not supported");
			return false;
		}
		// Reordered to match the slice: an image spacing of (0.5, 0.6, 2) with axes (−2, 0, −1)
		// becomes (2, 0.5, 0.6).
		spacing = Eigen::Vector3d(imageSpacing[std::abs(axes[0])], imageSpacing[std::abs(axes[1])],
								  imageSpacing[std::abs(axes[2])]);
		return true;
	}

	double FiducialExtractionAlgorithm::fitSphereToPointCloud(const std::vector<Eigen::Vector3d>& points,
															  Eigen::Vector4d& sphere,
															  std::vector<Eigen::Vector3d>& inliers, double tolerance,
															  double fitDiameter)
	{
		// The sphere comes back as centre x, y, z and then the radius. A negative fitDiameter
		// leaves the radius free.
		return ransac<3>(points, sphere, inliers, tolerance, fitDiameter,
						 [](const std::vector<Eigen::Vector3d>& p, Eigen::Vector3d& c, double& r,
							const std::array<bool, 4>& fixed,
							double& e) { return Geometry::fitSphere(p, c, r, fixed, e); });
	}

	double FiducialExtractionAlgorithm::fitCircleToPointCloud(const std::vector<Eigen::Vector2d>& points,
															  Eigen::Vector3d& circle,
															  std::vector<Eigen::Vector2d>& inliers, double tolerance,
															  double fitDiameter)
	{
		// Same search in the plane, with the circle returned as centre x, y and radius.
		return ransac<2>(points, circle, inliers, tolerance, fitDiameter,
						 [](const std::vector<Eigen::Vector2d>& p, Eigen::Vector2d& c, double& r,
							const std::array<bool, 3>& fixed,
							double& e) { return Geometry::fitCircle(p, c, r, fixed, e, false); });
	}
}
