#pragma once
// What a rendered slice must look like, computed from the true voxel values: each pixel the grey
// of its voxel in the window over the frame's finite true values (+inf white, −inf and NaN
// black), or with linear sampling the bilinear blend of its four voxels (the nearest voxel's own
// value where one of them is not finite), and the label's outline in yellow on the label's pixels
// along every voxel side that faces another value or the slice's border.

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace Quorvane::Test
{
	struct SlicePictureModel
	{
		int nu = 0, nv = 0;           ///< voxels across and down the slice
		int scale = 1;                ///< pixels per voxel along each side
		bool linear = false;          ///< linear sampling instead of one grey per voxel
		std::vector<double> values;   ///< true values of the layer, u fastest
		std::vector<bool> label;      ///< voxels of the outlined label, u fastest
		double low = 0.0, high = 1.0; ///< the finite true values of the whole frame

		double valueAt(int u, int v) const { return values[size_t(v * nu + u)]; }
		bool labelAt(int u, int v) const { return u >= 0 && v >= 0 && u < nu && v < nv && label[size_t(v * nu + u)]; }

		double grey(double value) const
		{
			if (std::isnan(value))
				return 0.0;
			return 255.0 * std::clamp((value - low) / (high - low), 0.0, 1.0);
		}

		/// The true value sampled at the centre of pixel (px, py).
		double sampled(int px, int py) const
		{
			if (!linear)
				return valueAt(px / scale, py / scale);
			const double pu = (px + 0.5) / scale - 0.5, pv = (py + 0.5) / scale - 0.5;
			const int u0 = int(std::floor(pu)), v0 = int(std::floor(pv));
			const double fu = pu - u0, fv = pv - v0;
			auto at = [&](int u, int v) { return valueAt(std::clamp(u, 0, nu - 1), std::clamp(v, 0, nv - 1)); };
			const double a = at(u0, v0), b = at(u0 + 1, v0), c = at(u0, v0 + 1), d = at(u0 + 1, v0 + 1);
			if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d))
				return at(int(std::floor(pu + 0.5)), int(std::floor(pv + 0.5)));
			return (a * (1 - fu) + b * fu) * (1 - fv) + (c * (1 - fu) + d * fu) * fv;
		}

		bool outline(int px, int py) const
		{
			const int u = px / scale, v = py / scale, ou = px % scale, ov = py % scale;
			if (!labelAt(u, v))
				return false;
			return (ou == 0 && !labelAt(u - 1, v)) || (ou == scale - 1 && !labelAt(u + 1, v)) ||
				   (ov == 0 && !labelAt(u, v - 1)) || (ov == scale - 1 && !labelAt(u, v + 1));
		}

		/// Empty when every pixel of `picture` is as expected (greys within `tolerance`);
		/// otherwise how many differ and the first few.
		std::string mismatches(const QImage& picture, double tolerance) const
		{
			std::ostringstream report;
			if (picture.width() != nu * scale || picture.height() != nv * scale)
			{
				report << "picture is " << picture.width() << " x " << picture.height() << ", expected "
					   << nu * scale << " x " << nv * scale;
				return report.str();
			}
			int wrong = 0;
			for (int py = 0; py < picture.height(); ++py)
				for (int px = 0; px < picture.width(); ++px)
				{
					const QColor c = picture.pixelColor(px, py);
					const bool yellow = outline(px, py);
					const double g = grey(sampled(px, py));
					const bool ok = yellow ? c == QColor(255, 255, 0)
										   : std::abs(c.red() - g) <= tolerance && c.green() == c.red() &&
												 c.blue() == c.red();
					if (ok)
						continue;
					if (++wrong <= 5)
						report << " (" << px << ", " << py << "): got " << c.red() << " " << c.green() << " "
							   << c.blue() << ", expected " << (yellow ? "yellow" : std::to_string(g)) << ";";
				}
			return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ:" + report.str();
		}
	};
}
