#include "host/SliceOrientation.h"

#include <cmath>
#include <cstdint>

namespace Quorvane::Host
{
	namespace
	{
		// A voxel axis runs along a patient axis when it lies within 45° of it; the margin keeps an
		// axis at 45° whose cosine a file rounded up oblique.
		const double alongCosine = std::sqrt(0.5) + 1e-6;

		enum PatientAxis
		{
			Left = 0,
			Posterior = 1,
			Superior = 2
		};

		// The patient axis a picture direction shows, and whether it points along it (+1) or against it (-1).
		struct PictureDirection
		{
			int patientAxis;
			int sign;
		};

		struct Convention
		{
			const char* name;
			PictureDirection right, down;
			const char* layout;
		};

		// Indexed by the patient axis the slice's normal runs along.
		const Convention conventions[3] = {
			{"sagittal", {Posterior, +1}, {Superior, -1}, "anterior on the left, superior up"},
			{"coronal", {Left, +1}, {Superior, -1}, "patient left on the right, superior up"},
			{"axial", {Left, +1}, {Posterior, +1}, "patient left on the right, anterior up"},
		};
	}

	SliceOrientation sliceOrientation(const Eigen::Matrix3d& voxelAxesInWorld, int axis)
	{
		const int u = axis == 0 ? 1 : 0;
		const int v = axis == 2 ? 1 : 2;
		SliceOrientation asStored{"oblique", "voxel axis " + std::to_string(u) + " to the right, axis " +
												 std::to_string(v) + " downwards"};
		int patientAxisOf[3], signOf[3];
		for (int k = 0; k < 3; ++k)
		{
			const Eigen::Vector3d direction = voxelAxesInWorld.col(k).normalized();
			Eigen::Index nearest = 0;
			if (!direction.allFinite() || direction.cwiseAbs().maxCoeff(&nearest) < alongCosine)
				return asStored;
			patientAxisOf[k] = int(nearest);
			signOf[k] = direction[nearest] > 0 ? 1 : -1;
		}
		// Axes that are not at right angles may lie closest to one patient axis.
		if (patientAxisOf[0] == patientAxisOf[1] || patientAxisOf[1] == patientAxisOf[2] ||
			patientAxisOf[0] == patientAxisOf[2])
			return asStored;
		const Convention& c = conventions[patientAxisOf[axis]];
		const int across = patientAxisOf[u] == c.right.patientAxis ? u : v;
		const int down = across == u ? v : u;
		return {c.name, c.layout, across == v, signOf[across] != c.right.sign, signOf[down] != c.down.sign};
	}

	QImage orientPicture(const QImage& asStored, const SliceOrientation& orientation)
	{
		const QImage source = asStored.convertToFormat(QImage::Format_RGBA8888);
		const int width = orientation.transposed ? source.height() : source.width();
		const int height = orientation.transposed ? source.width() : source.height();
		QImage picture(width, height, QImage::Format_RGBA8888);
		for (int y = 0; y < height; ++y)
		{
			auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
			const int alongDown = orientation.mirroredDown ? height - 1 - y : y;
			for (int x = 0; x < width; ++x)
			{
				const int alongAcross = orientation.mirroredAcross ? width - 1 - x : x;
				const int sx = orientation.transposed ? alongDown : alongAcross;
				const int sy = orientation.transposed ? alongAcross : alongDown;
				row[x] = reinterpret_cast<const std::uint32_t*>(source.constScanLine(sy))[sx];
			}
		}
		return picture;
	}
}
