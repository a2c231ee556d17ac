// Bytes as the platform hands them around: file contents, chunks, bodies.
#pragma once

#include <cstdint>
#include <vector>

namespace foundation {

using Data = std::vector<uint8_t>;

}  // namespace foundation
