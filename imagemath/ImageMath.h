#pragma once
// The image-math vocabulary: leaves over images, image sets, memory images, constants and voxel
// coordinates, and the operator, cast, channel and reduction nodes built over them, and their
// evaluation: assignment to images and image sets, and reduction to the maximum.

#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Coordinates.h"
#include "imagemath/ReductionWrapperTpl.h"
#include "imagemath/Scalar.h"
#include "imagemath/UnaryOpTpl.h"

#include "imagemath/Evaluation.h"
#include "imagemath/Reduction.h"
