// Under Windows the system provides the world; unique names keep tests apart.
#include "conformance.h"

namespace conformance {

void isolateTest() {}
void releaseTest() {}

} // namespace conformance
