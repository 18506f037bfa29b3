#pragma once
// Turns exported segmentations into annotations of the host's views: one spline named "Contour"
// per contour, or a yellow mesh named "Segmentation", each with the annotation model's default
// manipulator and attached to the segmented image.

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class Data;
	class GlMesh;
	class MainWindowBase;
	class Mesh;

	namespace SegmentationAnnotations
	{
		/// Adds one annotation per contour. False (with a warning) when the host has no annotation
		/// views to show them in.
		bool addContours(MainWindowBase* window, const std::vector<std::vector<Eigen::Vector3d>>& contours, Data* data);
		/// Adds the mesh as one annotation. False (with a warning) when the host has no annotation
		/// views to show it in.
		bool addMesh(MainWindowBase* window, std::unique_ptr<Mesh> mesh, Data* data);
		/// The yellow, shaded "Segmentation" view of a mesh, as the annotations show it.
		std::unique_ptr<GlMesh> segmentationMesh(std::shared_ptr<Mesh> mesh);
	}
}
