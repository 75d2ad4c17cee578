#pragma once
// Bytes from the kernel's random source (getrandom), for salts.
#include <cstddef>

namespace vantry {

// Fills the buffer; false when the source could not give enough bytes.
bool SystemRandomBytes(unsigned char* buffer, std::size_t size);

}  // namespace vantry
