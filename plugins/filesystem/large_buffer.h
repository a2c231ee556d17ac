// Whole files cross the bridge as single buffers of tens of megabytes. Freshly
// allocated, each 4 KiB page of one costs a fault on first write, which takes
// longer than reading or encoding the bytes; asking for huge pages before the
// first write makes those faults 512 times fewer.
#pragma once

#include <cstddef>

// Call on a fresh buffer before writing to it; small buffers are left alone.
void adviseHugePages(void* data, size_t size);
