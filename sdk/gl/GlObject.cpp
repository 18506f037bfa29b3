/*
 * Announces the end of a drawable object to its listeners.
 */
#include "sdk/gl/GlObject.h"

namespace Quorvane
{
	GlObject::GlObject() = default;

	GlObject::~GlObject()
	{
		// Derived parts are already destroyed here, so a listener must not call draw or typeName
		// through the pointer.
		destroyed.emitSignal(this);
	}
}
