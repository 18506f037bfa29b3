#pragma once
// Pixel graph of the random walker: one node per pixel, edges to the 4 (one slice) or 6 (volume)
// face neighbours weighted by exp(-beta (d - dmin)) + 1e-5, d being the summed absolute channel
// difference and beta = adaptiveness / (dmax - dmin). Object label L gives seeds of value 1,
// L + 1 seeds of value 0, optionally the unlabelled border pixels too.

#include "graph/GraphLaplacian.h"

#include <cstdint>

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
		/// gives the edge difference of two pixel indices. Returns false (and leaves an empty
		/// Laplacian) when the graph cannot be held.
		template <typename Difference>
		bool buildGridLaplacian(int width, int height, int slices, const Difference& difference);

		/// Whether the grid fits a matrix with 32-bit indices; warns "Maximum matrix size exceeded" otherwise.
		static bool fitsMatrix(size_t nodes, size_t entriesPerColumn);
	};
}
