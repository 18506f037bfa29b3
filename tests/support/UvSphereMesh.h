#pragma once
// A closed UV sphere for tests: `rings` rings of latitude and 2 · rings segments, symmetric about
// its centre along every axis; its facets lie within r · (1 − cos(π / rings)) of the sphere.

#include "sdk/lib/geometry/Mesh.h"

#include <Eigen/Core>

#include <cmath>
#include <memory>
#include <vector>

namespace TestSupport
{
	inline std::unique_ptr<Quorvane::Mesh> uvSphereMesh(const Eigen::Vector3d& centre, double r, int rings)
	{
		std::vector<Eigen::Vector3f> vertices;
		std::vector<Eigen::Vector3i> faces;
		const double pi = std::acos(-1.0);
		vertices.push_back((centre + Eigen::Vector3d(0, 0, r)).cast<float>());
		for (int i = 1; i < rings; ++i)
			for (int j = 0; j < 2 * rings; ++j)
			{
				const double t = pi * i / rings, p = pi * j / rings;
				vertices.push_back(
					(centre + r * Eigen::Vector3d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t))).cast<float>());
			}
		vertices.push_back((centre + Eigen::Vector3d(0, 0, -r)).cast<float>());
		const int south = int(vertices.size()) - 1;
		auto ring = [&](int i, int j) { return 1 + (i - 1) * 2 * rings + (j % (2 * rings)); };
		for (int j = 0; j < 2 * rings; ++j)
		{
			faces.emplace_back(0, ring(1, j), ring(1, j + 1));
			faces.emplace_back(south, ring(rings - 1, j + 1), ring(rings - 1, j));
			for (int i = 1; i < rings - 1; ++i)
			{
				faces.emplace_back(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
				faces.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
			}
		}
		return std::make_unique<Quorvane::Mesh>(std::move(vertices), std::move(faces));
	}
}
