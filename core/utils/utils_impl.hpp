// The shared utilities in one include: text and number helpers, matrix
// arithmetic, lenient casts and the Plane spatial index.
#pragma once

#include "utils/casting.hpp"
#include "utils/matrix.hpp"
#include "utils/plane.hpp"
#include "utils/text.hpp"
