// The components of a colour as a layout object keeps it: up to four
// (CMYK, the largest device space) inside the object, so the gray, RGB and
// CMYK colours every character carries cost no heap allocation; longer
// colours (DeviceN with many inks, or whatever a caller passes in) spill to
// one heap block of exactly their size.
#pragma once

#include "utils/inline_vector.hpp"

namespace marlven {

using ColorComponents = InlineVector<double, 4>;

}  // namespace marlven
