#pragma once
// Base of every data item of the data model (image sets, meshes, point clouds, tensors, ...).
//
// Kind and modality codes are fixed here, for the whole code base. Kind UNKNOWN and modality NONE
// double as "any" in queries such as DataList::getImages.
//
// The matrix of a data item maps world coordinates (millimetres) into the item's own centred
// coordinates (see SharedImage.h for images): matrix() = matrixFromWorld(), and
// matrixToWorld() is its inverse.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataComponentList.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane
{
	class Data
	{
	public:
		enum Kind : int
		{
			UNKNOWN = 0,
			IMAGE = 1,			 ///< 2D image, or several unrelated 2D images
			VOLUME = 2,			 ///< 3D image
			IMAGE_SEQUENCE = 3,	 ///< ordered 2D frames (a sweep or a film)
			VOLUME_SEQUENCE = 4, ///< ordered 3D frames
			MESH = 5,
			POINT_CLOUD = 6,
			TABLE = 7,
			TENSOR = 12
		};

		enum Modality : int
		{
			NONE = 0,
			XRAY = 1,
			CT = 2,
			MR = 3,
			ULTRASOUND = 4,
			VIDEO = 5,
			NM = 6, ///< nuclear medicine activity
			OCT = 7,
			LABEL = 8, ///< label map: one channel, unsigned 8-bit, 0 background
			PROBABILITY = 9
		};

		Data();
		/// Emits `dataDeleted` before anything is destroyed.
		virtual ~Data();
		Data(const Data&) = delete;
		Data& operator=(const Data&) = delete;

		virtual Kind kind() const { return UNKNOWN; }
		virtual Modality modality() const { return m_modality; }
		virtual void setModality(Modality modality) { m_modality = modality; }

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		/// How the item's matrix is to be read; 0 for the world-to-item convention above.
		virtual int matrixConvention() const { return 0; }
		virtual Eigen::Matrix4d matrix() const { return m_matrix; }
		virtual void setMatrix(const Eigen::Matrix4d& matrix) { m_matrix = matrix; }
		Eigen::Matrix4d matrixFromWorld() const { return matrix(); }
		Eigen::Matrix4d matrixToWorld() const;
		void setMatrixFromWorld(const Eigen::Matrix4d& m) { setMatrix(m); }
		void setMatrixToWorld(const Eigen::Matrix4d& m);

		virtual bool isAnnotationType() const { return false; }
		/// One line describing the item for lists and logs.
		virtual std::string describe() const { return m_name; }

		/// The item's components; a constant item hands them out too (see LazyInstantiatedDataComponent).
		DataComponentList& components() const { return m_components; }

		/// Emitted from the destructor with the item being deleted.
		Signal<const Data*> dataDeleted;

	protected:
		/// Copies name, modality, matrix and components of another item (for clones).
		void copyDataFrom(const Data& other);

	private:
		std::string m_name;
		Modality m_modality = NONE;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		mutable DataComponentList m_components;
	};
}
