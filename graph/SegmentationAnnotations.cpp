/*
 * Both add functions first ask the window for its annotation model and stop if there is none. They
 * then wrap each spline or mesh in an Interactive object with a manipulator and hand it to the
 * model together with the data it belongs to. The look of a mesh is set in segmentationMesh alone,
 * so its callers share it.
 */
#include "graph/SegmentationAnnotations.h"

#include "sdk/core/Log.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/Manipulator.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/geometry/Mesh.h"

namespace Quorvane::SegmentationAnnotations
{
	namespace
	{
		AnnotationModel* annotationModel(MainWindowBase* window, const char* what)
		{
			AnnotationModel* model = window ? window->annotationModel() : nullptr;
			if (!model)
				QV_LOG(Log::Warning, "", std::string("The ") + what + " cannot be shown: the host has no annotation views");
			return model;
		}
	}

	// An empty list also returns true, as only a missing model counts as failure.
	bool addContours(MainWindowBase* window, const std::vector<std::vector<Eigen::Vector3d>>& contours, Data* data)
	{
		AnnotationModel* model = annotationModel(window, "contours");
		if (!model)
			return false;
		for (const auto& contour : contours)
		{
			auto* spline = new GlSpline();
			spline->setPoints(contour);
			spline->setName("Contour");
			model->add(new Interactive<GlSpline, Manipulator>(spline, model->createDefaultManipulator(spline), true), data,
					   -1);
		}
		return true;
	}

	bool addMesh(MainWindowBase* window, std::unique_ptr<Mesh> mesh, Data* data)
	{
		AnnotationModel* model = annotationModel(window, "mesh");
		// A null mesh returns false without a warning. On either early return the mesh is
		// destroyed, since it was passed by value.
		if (!model || !mesh)
			return false;
		// The wrapper takes a raw pointer, so the unique_ptr must let go; otherwise the object
		// would be deleted at the end of this statement.
		GlMesh* glMesh = segmentationMesh(std::shared_ptr<Mesh>(std::move(mesh))).release();
		model->add(new Interactive<GlMesh, Manipulator>(glMesh, model->createDefaultManipulator(glMesh), true), data, -1);
		return true;
	}

	std::unique_ptr<GlMesh> segmentationMesh(std::shared_ptr<Mesh> mesh)
	{
		auto glMesh = std::make_unique<GlMesh>();
		glMesh->setName("Segmentation");
		glMesh->setMesh(std::move(mesh));
		// Yellow: a bright front, a darker back, and yellow section lines in the slice views.
		glMesh->setFrontMaterial({1.f, 1.f, 0.f}, {1.f, 1.f, 0.f}, {1.f, 1.f, 1.f}, 100.f);
		glMesh->setBackMaterial({0.5f, 0.5f, 0.f}, {0.5f, 0.5f, 0.f}, {1.f, 1.f, 1.f}, 100.f);
		glMesh->setColor(Eigen::Vector4d(0.8, 0.8, 0.0, 1.0));
		glMesh->setIntersectionColor(Eigen::Vector4d(1.0, 1.0, 0.0, 1.0));
		glMesh->setLineWidth(2.0);
		glMesh->setShaded(true);
		return glMesh;
	}
}
