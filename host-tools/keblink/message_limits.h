// The largest message body the module's receive delivers (its buffer),
// which every hop of the chain keeps to.
#pragma once

#include <cstddef>

namespace keblink {

constexpr size_t kMaxBody = 4096;

}  // namespace keblink
