// Export of the last segmentation of GraphBasedSegmentation as contours or as a surface mesh.
#include "graph/GraphBasedSegmentation.h"

#include "graph/MarchingSquares.h"
#include "graph/MessageText.h"
#include "sdk/core/Log.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/MeshProcessing.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		// More samples than this on one contour means an export resolution far below the grid.
		constexpr double maxContourPoints = 1e7;
		// Samples of a closed contour whose first and last coincide: three distinct points.
		constexpr int minContourSamples = 4;
		// Each subdivision step quadruples the triangles; beyond this the mesh cannot be held.
		constexpr int maxSubdivisionSteps = 13;

		// The probability binarised at 0.5 (exactly 0.5 is outside), on the frame's grid and matrix;
		// null with an error when there is no usable result.
		std::unique_ptr<SharedImage> binaryCopy(const SharedImageSet* probability)
		{
			const SharedImage* frame = probability ? probability->get(-1) : nullptr;
			const MemImage* mem = frame ? frame->mem() : nullptr;
			if (!mem)
			{
				QV_LOG(Log::Error, "", "No segmentation available");
				return nullptr;
			}
			if (!mem->spacing().allFinite() || (mem->spacing().array() <= 0.0).any())
			{
				QV_LOG(Log::Error, "", "The segmentation cannot be exported: its spacing is not positive");
				return nullptr;
			}
			std::unique_ptr<TypedImage<float>> copy = ImageProcessing::createFloat(*mem, ImageProcessing::KeepStoredValues);
			if (!copy)
			{
				QV_LOG(Log::Error, "", "Not enough memory to export the segmentation");
				return nullptr;
			}
			float* data = copy->pointer();
			const long long n = (long long)copy->elementCount();
#pragma omp parallel for schedule(static)
			for (long long k = 0; k < n; ++k)
				data[k] = data[k] > 0.5f ? 1.f : 0.f;
			auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
			result->setMatrix(frame->matrix());
			return result;
		}

		double exportSpacing(double exportResolution, const SharedImage& frame)
		{
			return exportResolution > 0.0 && std::isfinite(exportResolution) ? exportResolution : frame.spacing().x();
		}
	}

	std::vector<GraphBasedSegmentation::Contour> GraphBasedSegmentation::extractSegmentation2D(
		double smoothness, double exportResolution, bool closeAtImageBorder) const
	{
		if (!resultFitsFocusedFrame())
			return {};
		std::unique_ptr<SharedImage> grid = binaryCopy(probabilitySet.get());
		if (!grid)
			return {};
		const double e = exportSpacing(exportResolution, *grid);

		const int k = int(std::trunc(smoothness / 6.0 + 0.5));
		if (k >= 2)
		{
			const Eigen::Vector3d s = grid->spacing();
			const double f = grid->descriptor().slices == 1 ? 1.0 : double(k);
			const Eigen::Vector3d target(s.x() * k, s.y() * k, s.z() * f);
			grid = BasicImageProcessing::resample(*grid, target);
			if (!grid)
			{
				QV_LOG(Log::Error, "", "Not enough memory to export the segmentation");
				return {};
			}
			QV_LOG(Log::Info, "", text("Target resolution: ", target.x(), " x ", target.y(), " x ", target.z()));
		}
		QV_LOG(Log::Info, "", text("Export resolution: ", e));

		auto& plane = static_cast<TypedImage<float>&>(*grid->mem());
		const int w = plane.width(), h = plane.height(), d = plane.slices();
		const Eigen::Vector3d s = plane.spacing();
		if (closeAtImageBorder)
		{
			for (int x = 0; x < w; ++x)
				plane.at(x, 0) = plane.at(x, h - 1) = 0.f;
			for (int y = 0; y < h; ++y)
				plane.at(0, y) = plane.at(w - 1, y) = 0.f;
		}

		std::vector<MarchingSquares::Polyline> polylines;
		MarchingSquares().run(plane.pointer(), w, h, 0.5, polylines,
							  Eigen::Vector2d(-(w - 1) / 2.0 * s.x(), -(h - 1) / 2.0 * s.y()),
							  Eigen::Vector2d(s.x(), s.y()));

		// The traced plane is the first one; its image coordinates lie at z = −(d − 1)/2 · sz,
		// and the frame's own matrix takes them to the world.
		const Eigen::Matrix4d toWorld = grid->matrixToWorld();
		const double planeZ = -(d - 1) / 2.0 * s.z();
		std::vector<Contour> result;
		for (const auto& polyline : polylines)
		{
			std::vector<Eigen::Vector3d> points;
			points.reserve(polyline.size() + 1);
			for (const Eigen::Vector2d& q : polyline)
				points.push_back((toWorld * Eigen::Vector4d(q.x(), q.y(), planeZ, 1.0)).head<3>());
			if (points.empty())
				continue;
			Spline spline;
			spline.setPoints(std::move(points));
			spline.addPoint(spline.points().front(), -1);
			const double length = spline.getCurveLength(0.0, 1.0);
			const double samples = std::trunc(length / e + 0.5);
			if (samples > maxContourPoints)
			{
				QV_LOG(Log::Error, "", text("Export resolution ", e, " is too fine for a contour of length ", length));
				return {};
			}
			// A contour shorter than half the export resolution is left out. Any other one keeps
			// at least three distinct points besides its repeated start, the fewest that still
			// outline an area: a coarse resolution on a small object would otherwise export a
			// point or a line.
			if (samples < 1.0)
				continue;
			const int n = std::max(int(samples), minContourSamples);
			Contour contour(static_cast<size_t>(n));
			for (int i = 0; i < n; ++i)
			{
				const float fraction = float(i) / float(n - 1);
				contour[size_t(i)] = spline.evaluate(spline.arcLengthToSplineCoord(length * double(fraction)));
			}
			result.push_back(std::move(contour));
		}
		return result;
	}

	std::unique_ptr<Mesh> GraphBasedSegmentation::extractSegmentation3D(double smoothness, double exportResolution,
																		bool closeAtImageBorder) const
	{
		if (!resultFitsFocusedFrame())
			return nullptr;
		std::unique_ptr<SharedImage> grid = binaryCopy(probabilitySet.get());
		if (!grid)
			return nullptr;
		const double e = exportSpacing(exportResolution, *grid);

		// Towards isotropic voxels, coarser by the smoothness (never finer than the frame's mean).
		const double l = std::max(smoothness / 6.0 + 0.5, 1.0);
		const Eigen::Vector3d s = grid->spacing();
		const double t = std::pow(s.z() * l * s.y() * l * l * s.x(), 0.3333333333333333);
		grid = BasicImageProcessing::resample(*grid, Eigen::Vector3d::Constant(t));
		if (!grid)
		{
			QV_LOG(Log::Error, "", "Not enough memory to export the segmentation");
			return nullptr;
		}
		QV_LOG(Log::Info, "", text("Target resolution: ", t, " x ", t, " x ", t));
		QV_LOG(Log::Info, "", text("Export resolution: ", e));

		auto& volume = static_cast<TypedImage<float>&>(*grid->mem());
		const int w = volume.width(), h = volume.height(), d = volume.slices();
		if (closeAtImageBorder)
		{
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
						if (x == 0 || y == 0 || z == 0 || x == w - 1 || y == h - 1 || z == d - 1)
							volume.at(x, y, z) = 0.f;
		}

		// Vertices come out in world coordinates through the frame's own matrix.
		const Eigen::Matrix4d matrix = grid->matrix();
		std::unique_ptr<Mesh> mesh = MarchingCubes::computeIsosurface(&volume, &matrix, 0.5, true, nullptr);
		if (!mesh || mesh->empty())
			return nullptr;
		MeshProcessing::Cleaning::mergeCloseVertices(*mesh, 0.0, false);
		mesh->computeVertexNormals(Mesh::SineOverEdgeLengths);

		// Edges towards the export resolution: coarser by collapses, finer by halving steps.
		double r = l * volume.spacing().x();
		if (r < e)
		{
			MeshProcessing::Remeshing::SimplifySettings settings;
			settings.targetEdgeLength = e;
			settings.maxEdgeLength = e;
			MeshProcessing::Remeshing::simplify(*mesh, settings, {});
		}
		else
		{
			int steps = 0;
			for (; r > e && steps <= maxSubdivisionSteps; r /= 2.0)
				++steps;
			if (steps > maxSubdivisionSteps || !MeshProcessing::Remeshing::subdivide(*mesh, steps))
			{
				QV_LOG(Log::Error, "", text("Export resolution ", e, " is too fine for a mesh of ", mesh->numberOfFaces(),
											" triangles"));
				return nullptr;
			}
		}
		const int iterations = int(std::trunc(smoothness * 0.1));
		if (iterations > 0)
			MeshProcessing::smooth(*mesh, iterations);
		mesh->setName("Segmentation");
		return mesh;
	}

	OwningDataList GraphBasedSegmentation::takeOutput()
	{
		OwningDataList list;
		if (settings.exportProbability && probabilitySet)
			list.add(probabilitySet->clone());
		if (settings.exportMesh && probabilitySet)
		{
			// A mesh that was asked for and could not be made fails the run.
			std::unique_ptr<Mesh> mesh =
				extractSegmentation3D(settings.exportSmoothness, settings.exportResolution, true);
			if (mesh)
				list.add(std::move(mesh));
			else
			{
				QV_LOG(Log::Error, "", "The segmentation could not be exported as a mesh");
				setStatus(Error);
			}
		}
		return list;
	}
}
