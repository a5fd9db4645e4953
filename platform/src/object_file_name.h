// Named kernel objects (pipes, mutexes) live as files in the runtime
// directory. A name becomes a file name that cannot reach outside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelto::win32 {

// Letters, digits, '_', '-' and '.' (not leading) stay; every other byte is
// escaped as %xx. A result longer than `maxLength` keeps its start and ends
// in a hash of the whole name, so long names stay distinct.
std::string objectFileName(std::string_view name, size_t maxLength);

} // namespace mirelto::win32
