/*
 * Anchors the component base's destructor in one source file.
 */
#include "sdk/lib/data/DataComponentBase.h"

namespace Quorvane
{
	DataComponentBase::~DataComponentBase() = default;
}
