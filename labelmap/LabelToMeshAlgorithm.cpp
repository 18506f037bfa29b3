#include "labelmap/LabelToMeshAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/Filters.h"
#include "sdk/lib/ImageProcessing.h"
#include "sdk/lib/LabelDataComponent.h"
#include "sdk/lib/MarchingCubes.h"
#include "sdk/lib/MeshProcessing.h"
#include "sdk/lib/Progress.h"
#include "sdk/lib/SharedImageSet.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <omp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

namespace Quorvane
{
	namespace
	{
		constexpr const char* category = "Seg.LabelToMeshAlgorithm";

		/// A copy of `image` with one voxel of zeros around it on every axis.
		std::unique_ptr<MemImage> createPadded(const MemImage& image)
		{
			ImageDescriptor d = image.descriptor();
			d.setDimensions(image.dimensions() + Eigen::Vector3i::Constant(2));
			auto padded = MemImage::zeros(d);
			if (!padded)
				return nullptr;
			const size_t rowBytes = size_t(image.width()) * size_t(image.channels()) * d.typeSize();
			const auto* source = static_cast<const unsigned char*>(image.pointer());
			auto* target = static_cast<unsigned char*>(padded->pointer());
			for (int z = 0; z < image.slices(); ++z)
				for (int y = 0; y < image.height(); ++y)
					std::memcpy(target + padded->index(1, y + 1, z + 1) * d.typeSize(),
								source + image.index(0, y, z) * d.typeSize(), rowBytes);
			return padded;
		}

		/// Whether channel 0 of any voxel on the six faces of the image is not 0 (NaN counts).
		bool touchesBorder(const MemImage& image)
		{
			const int w = image.width(), h = image.height(), d = image.slices();
			auto nonZero = [&](int x, int y, int z) { return !(image.valueAt(image.index(x, y, z)) == 0.0); };
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					if (nonZero(0, y, z) || nonZero(w - 1, y, z))
						return true;
			for (int z = 0; z < d; ++z)
				for (int x = 0; x < w; ++x)
					if (nonZero(x, 0, z) || nonZero(x, h - 1, z))
						return true;
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					if (nonZero(x, y, 0) || nonZero(x, y, d - 1))
						return true;
			return false;
		}
	}

	LabelToMeshAlgorithm::LabelToMeshAlgorithm(const SharedImageSet* image, const SharedImageSet* mask)
		: m_input(image)
		, m_mask(mask)
	{
		p_labelMapMode.setValue(isLabelMapInput());
		p_closeHoles.setLabel("Close Mesh Holes at Image Boundaries");
	}

	LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

	bool LabelToMeshAlgorithm::isLabelMapInput() const
	{
		if (!m_input || m_input->modality() != Data::LABEL)
			return false;
		const Image* focused = m_input->img(-1);
		return focused && focused->type() == PixelType::UByte;
	}

	bool LabelToMeshAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* image = data.getImage(Data::VOLUME, Data::NONE);
		if (!image)
			return false;
		if (algorithm)
			*algorithm = new LabelToMeshAlgorithm(image, nullptr);
		return true;
	}

	void LabelToMeshAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		Algorithm::configuration(properties);
		if (!isLabelMapInput())
			properties->removeParam(p_labelMapMode.name());
		if (p_labelMapMode.value)
		{
			properties->removeParam(p_isoValue.name());
			properties->removeParam(p_thresholdAbove.name());
		}
		else
			properties->removeParam(p_targetLabels.name());
	}

	void LabelToMeshAlgorithm::compute()
	{
		setStatus(IncompleteInput);
		if (!m_input || !m_input->get(-1) || (m_mask && !m_mask->get(-1)))
			return;
		setStatus(Error);
		m_meshes.clear();

		const MemImage* image = m_input->mem(-1);
		if (!image)
			return;
		const TypedImage<std::uint8_t>* mask = nullptr;
		if (m_mask)
		{
			const MemImage* maskImage = m_mask->mem(-1);
			if (!maskImage || maskImage->type() != PixelType::UByte || maskImage->dimensions() != image->dimensions())
			{
				QV_LOG(4, category, "Mask supplied is not unsigned char or its dimensions are different from the label map.");
				setStatus(InvalidInput);
				return;
			}
			mask = static_cast<const TypedImage<std::uint8_t>*>(maskImage);
		}

		if (!p_labelMapMode.value)
		{
			const float iso = float(image->scale() * (p_isoValue.value + image->shift()));
			if (auto mesh = extractMesh(image, iso, mask))
			{
				mesh->setName(m_input->name() + " Mesh");
				m_meshes.push_back(std::move(mesh));
				setStatus(Success);
			}
			else
				QV_LOG(4, category, "Could not extract mesh.");
			return;
		}
		if (!isLabelMapInput())
		{
			QV_LOG(4, category, "Label Map Mode is not available for this input");
			return;
		}
		if (image->scale() != 1.0 || image->shift() != 0.0)
			QV_LOG(3, category,
				   "Algorithm works in label map mode but input image has non-identity shift/scale which will not be "
				   "considered.");
		computeLabelMeshes(*image, mask);
	}

	void LabelToMeshAlgorithm::computeLabelMeshes(const MemImage& image, const TypedImage<std::uint8_t>* mask)
	{
		const auto& labels = static_cast<const TypedImage<std::uint8_t>&>(image);
		std::array<bool, 256> present{};
		const std::uint8_t* data = labels.pointer();
		const size_t n = labels.elementCount();
		for (size_t i = 0; i < n; ++i)
			present[data[i]] = true;
		std::vector<int> listed;
		for (int v = 1; v < 256; ++v)
			if (present[size_t(v)])
				listed.push_back(v);
		m_meshes.resize(listed.size());
		const std::set<unsigned char> targets(p_targetLabels.value.begin(), p_targetLabels.value.end());
		const auto* config = m_input->components().get<LabelDataComponent>();

		Progress::Task task(progress(), 100, "Computing...");
		std::atomic<bool> success = true;
		std::atomic<int> done = 0;
#pragma omp parallel for schedule(dynamic)
		for (int i = 0; i < int(listed.size()); ++i)
		{
			const int label = listed[size_t(i)];
			if (!targets.empty() && !targets.contains((unsigned char)label))
				continue;
			std::unique_ptr<Mesh> mesh;
			if (auto binary = TypedImage<std::uint8_t>::create(labels.descriptor()))
			{
				std::uint8_t* out = binary->pointer();
				for (size_t k = 0; k < n; ++k)
					out[k] = data[k] == label ? 1 : 0;
				mesh = extractMesh(binary.get(), 0.5f, mask);
			}
			if (mesh)
			{
				mesh->setName("Mesh " + std::to_string(label));
				if (config)
					if (auto labelConfig = config->labelConfig(label))
						mesh->setName(labelConfig->name);
				m_meshes[size_t(i)] = std::move(mesh);
			}
			else
			{
				QV_LOG(4, category, "Could not extract mesh for label " + std::to_string(label) + ".");
				success.store(false);
			}
			const int finished = ++done;
			if (omp_get_thread_num() == 0)
				task.setCurrentStep(int(100 * finished / int(listed.size())));
		}
		if (success)
			setStatus(Success);
	}

	std::unique_ptr<Mesh> LabelToMeshAlgorithm::extractMesh(const MemImage* image, float isoValue,
															 const TypedImage<std::uint8_t>* mask) const
	{
		if (!image || !m_input)
			return nullptr;
		const MemImage* current = image;
		std::unique_ptr<MemImage> padded;
		std::unique_ptr<MemImage> paddedMask;
		if (p_closeHoles.value && touchesBorder(*image))
		{
			QV_LOG(1, category, "Closing holes at image boundaries.");
			padded = createPadded(*image);
			if (!padded)
				return nullptr;
			current = padded.get();
			// The mask is padded alike so that it keeps covering the image's grid.
			if (mask)
			{
				paddedMask = createPadded(*mask);
				if (!paddedMask)
					return nullptr;
				mask = static_cast<const TypedImage<std::uint8_t>*>(paddedMask.get());
			}
		}
		std::unique_ptr<MemImage> smoothed;
		if (p_smoothing.value >= 1)
		{
			const int k = 2 * p_smoothing.value + 1;
			QV_LOG(1, category, "Smoothing with a kernel size of " + std::to_string(k));
			auto floatCopy = ImageProcessing::createFloat(*current, ImageProcessing::KeepStoredValues);
			if (!floatCopy)
				return nullptr;
			smoothed = Filters::boxFilter3d(*floatCopy, k, k, k);
			if (!smoothed)
				return nullptr;
			current = smoothed.get();
		}

		std::unique_ptr<Mesh> mesh;
		const bool known = Utils::typeSwitch(current->type(), [&]<typename T>() {
			mesh = MarchingCubes::computeIsosurface<T>(static_cast<const TypedImage<T>*>(current), nullptr, isoValue,
														p_thresholdAbove.value, mask);
		});
		if (!known)
		{
			QV_LOG(4, category, "Impossible to create mesh from such an image");
			return nullptr;
		}
		if (!mesh)
			return nullptr;

		// Marching cubes gives the grid scaled by the spacing; move it to the image centre, then
		// into the world through the inverse of the set's matrix.
		const Eigen::Matrix4d toWorld = m_input->matrix().inverse();
		const Eigen::Vector3d shift =
			current->spacing().cwiseProduct(current->dimensions().cast<double>() * 0.5 - Eigen::Vector3d::Constant(0.5));
		for (int i = 0; i < mesh->numberOfVertices(); ++i)
		{
			const Eigen::Vector3d c = mesh->vertex(i).cast<double>() - shift;
			mesh->setVertex(i, (toWorld * c.homogeneous()).head<3>().cast<float>());
		}
		if (toWorld.topLeftCorner<3, 3>().determinant() < 0.0)
		{
			// A mirroring matrix turns the triangles over; wind them back to keep outward normals.
			std::vector<Eigen::Vector3i> faces = mesh->faces();
			for (Eigen::Vector3i& f : faces)
				std::swap(f[1], f[2]);
			std::vector<Eigen::Vector3f> vertices = mesh->vertices();
			mesh->setGeometry(std::move(vertices), std::move(faces));
		}
		MeshProcessing::Cleaning::mergeCloseVertices(*mesh, 0.0, false);
		mesh->computeVertexNormals(Mesh::SineOverEdgeLengths);
		return mesh;
	}

	OwningDataList LabelToMeshAlgorithm::takeOutput()
	{
		OwningDataList list(std::move(m_meshes));
		m_meshes.clear();
		return list;
	}
}
