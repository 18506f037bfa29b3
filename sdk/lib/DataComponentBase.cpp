/*
 * Defines the base destructor out of line, with nothing beyond member cleanup.
 */
#include "sdk/lib/DataComponentBase.h"

namespace Quorvane
{
	DataComponentBase::~DataComponentBase() = default;
}
