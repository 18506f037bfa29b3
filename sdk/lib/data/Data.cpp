/*
 * Implements the shared part of data items, keeping one matrix and deriving the opposite direction
 * by inversion.
 */
#include "sdk/lib/data/Data.h"

#include <Eigen/LU>

namespace Quorvane
{
	Data::Data()
		: m_components(this)
	{
	}

	Data::~Data()
	{
		dataDeleted.emitSignal(this);
	}

	Eigen::Matrix4d Data::matrixToWorld() const
	{
		return matrix().inverse();
	}

	void Data::setMatrixToWorld(const Eigen::Matrix4d& m)
	{
		// The matrix must be invertible, since only its inverse is stored.
		setMatrix(m.inverse());
	}

	void Data::copyDataFrom(const Data& other)
	{
		m_name = other.m_name;
		m_modality = other.m_modality;
		m_matrix = other.m_matrix;
		other.m_components.cloneInto(m_components);
	}
}
