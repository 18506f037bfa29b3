#pragma once
// Pixel graph of the random walker: one node per pixel, edges to the 4 (one slice) or 6 (volume)
// face neighbours weighted by exp(-beta (d - dmin)) + 1e-5, d being the summed absolute channel
// difference of true values and beta = adaptiveness / (dmax - dmin). Object label L gives seeds of
// value 1, L + 1 seeds of value 0, optionally the unlabelled border pixels too.

#include "graph/GraphLaplacian.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/HugePages.h"
#include "sdk/lib/algorithm/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	class GraphLaplacianImage : public GraphLaplacian
	{
	public:
		GraphLaplacianImage();
		~GraphLaplacianImage() override;

		void generateGraph(SharedImage& image, SharedImage& labels) override;
		void generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const override;
		Eigen::VectorXf generateVectorFromImage(const SharedImage& img) const override;

		/// Fills the seed and unknown lists from a one-channel unsigned 8-bit label image.
		void generateSeeds(TypedImage<uint8_t>* labels);

		Parameter<bool> imageEdgesAsBackground{"Image Edges as Background", false, this};

	protected:
		/// Builders of one slice and of a volume; a failed build leaves an empty (0 x 0) Laplacian.
		virtual void generateGraph2D(SharedImage* image);
		virtual void generateGraph3D(SharedImage* image);

		template <typename T>
		void generateGraph2D(TypedImage<T>* image);
		template <typename T>
		void generateGraph3D(TypedImage<T>* image);

		/// Builds the Laplacian of the pixel grid with the 4- or 6-neighbourhood; `difference(a, b)`
		/// gives the edge difference of two pixel indices a < b, which `toTrue` turns into true
		/// values (1 / |scale| for stored differences). Returns false (and leaves an empty
		/// Laplacian) when the graph cannot be held.
		template <typename Difference>
		bool buildGridLaplacian(int width, int height, int slices, const Difference& difference, double toTrue = 1.0);

		/// The floor of dmax - dmin in beta: 1e-5 where the largest difference is at least 1, and
		/// that share of the largest difference below, so that a contrast finer than 1e-5 weighs as
		/// the same contrast in larger units. An image without edges, or of one value, takes 1e-5.
		static float differenceRangeFloor(float dmax);

		/// Whether the grid fits a matrix with 32-bit indices; warns "Maximum matrix size exceeded" otherwise.
		static bool fitsMatrix(size_t nodes, size_t entriesPerColumn);
	};

	template <typename Difference>
	bool GraphLaplacianImage::buildGridLaplacian(int width, int height, int slices, const Difference& difference,
												 double toTrue)
	{
		const bool volume = slices > 1;
		const size_t W = size_t(std::max(width, 0)), H = size_t(std::max(height, 0)), D = size_t(std::max(slices, 1));
		const size_t plane = W * H;
		const size_t N = plane * D;
		laplacian.resize(0, 0);
		laplacian.data().squeeze();
		if (!fitsMatrix(N, volume ? 7 : 5))
			return false;
		// The passes run over the grid's rows (x at fixed y and z), so coordinates need no division.
		const long long rowCount = (long long)(H * D);
		// A step per row of each of the two passes.
		Progress::Task task(m_buildProgress, int(std::min<long long>(2 * rowCount, std::numeric_limits<int>::max())),
							"Building the graph...");

		// Range of the edge differences over every edge, as given (in double).
		double rawMin = std::numeric_limits<double>::infinity(), rawMax = -rawMin;
#pragma omp parallel for schedule(static) reduction(min : rawMin) reduction(max : rawMax) if ((long long)N >= kParallelElements)
		for (long long row = 0; row < rowCount; ++row)
		{
			const size_t y = size_t(row) % H, z = size_t(row) / H;
			auto account = [&](double d)
			{
				if (d < rawMin)
					rawMin = d;
				if (d > rawMax)
					rawMax = d;
			};
			for (size_t x = 0, p = size_t(row) * W; x < W; ++x, ++p)
			{
				if (x > 0)
					account(double(difference(p - 1, p)));
				if (y > 0)
					account(double(difference(p - W, p)));
				if (z > 0)
					account(double(difference(p - plane, p)));
			}
			task.incrementStep();
		}
		// The differences are weighed in true values, in float: stored under a scale such as
		// 1e198 or 1e-31 they would overflow or fall below the floor. Where even the largest true
		// difference lies beyond 2^64 or below 2^-64 it is brought near 1 by a power of two, which
		// leaves every ratio of differences, and so every weight, as it is.
		double unit = toTrue;
		if (const double largest = rawMax * unit; std::isfinite(largest) && largest > 0.0 &&
												  (largest > 0x1p64 || largest < 0x1p-64))
			unit = std::ldexp(unit, -std::ilogb(largest));
		if (!std::isfinite(unit) || unit <= 0.0)
			unit = 1.0;
		const bool edges = rawMin <= rawMax;
		const float dmin = edges ? float(rawMin * unit) : std::numeric_limits<float>::max();
		const float dmax = edges ? float(rawMax * unit) : -std::numeric_limits<float>::max();
		const float beta = float(adaptiveness.value) / std::max(dmax - dmin, differenceRangeFloor(dmax));

		// Each column holds the diagonal and one entry per neighbour, so the first entry of every
		// row of the grid is known beforehand and the columns are filled in parallel.
		std::vector<int> rowStart(size_t(rowCount) + 1);
		rowStart[0] = 0;
		for (size_t row = 0; row < size_t(rowCount); ++row)
		{
			const size_t y = row % H, z = row / H;
			const size_t perNode = 1 + (y > 0) + (y + 1 < H) + (z > 0) + (z + 1 < D);
			rowStart[row + 1] = rowStart[row] + int(W * perNode + (W > 1 ? 2 * (W - 1) : 0));
		}
		const int entries = rowStart[size_t(rowCount)];
		laplacian.resize(Eigen::Index(N), Eigen::Index(N));
		laplacian.resizeNonZeros(entries);
		adviseHugePages(laplacian.valuePtr(), sizeof(float) * size_t(entries));
		adviseHugePages(laplacian.innerIndexPtr(), sizeof(int) * size_t(entries));
		int* outer = laplacian.outerIndexPtr();
		int* rows = laplacian.innerIndexPtr();
		float* values = laplacian.valuePtr();

		// Column p holds its neighbours in ascending row order and the diagonal, minus the sum of
		// the column's weights.
#pragma omp parallel for schedule(static) if ((long long)N >= kParallelElements)
		for (long long row = 0; row < rowCount; ++row)
		{
			const size_t y = size_t(row) % H, z = size_t(row) / H;
			int k = rowStart[size_t(row)];
			for (size_t x = 0, p = size_t(row) * W; x < W; ++x, ++p)
			{
				outer[p] = k;
				float sum = 0.f;
				auto edge = [&](size_t q)
				{
					// exp(-beta (d - dmin)) + 1e-5 on d itself, which equals computeEdgeWeight for
					// the non-negative differences of plain pixel graphs.
					const float d = float(double(q < p ? difference(q, p) : difference(p, q)) * unit);
					const float w = std::exp(-(d - dmin) * beta) + 1e-5f;
					rows[k] = int(q);
					values[k] = -w;
					sum += -w;
					++k;
				};
				if (z > 0)
					edge(p - plane);
				if (y > 0)
					edge(p - W);
				if (x > 0)
					edge(p - 1);
				const int diagonal = k++;
				if (x + 1 < W)
					edge(p + 1);
				if (y + 1 < H)
					edge(p + W);
				if (z + 1 < D)
					edge(p + plane);
				rows[diagonal] = int(p);
				values[diagonal] = -sum;
			}
			task.incrementStep();
		}
		outer[N] = entries;
		return true;
	}
}
