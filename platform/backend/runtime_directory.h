// The per-user runtime directory of the Linux builds, where the Win32
// stand-in's pipes and the virtual bus driver's socket live: $MIRELTO_RUNTIME_DIR,
// else $XDG_RUNTIME_DIR/mirelto, else /tmp/mirelto-<uid>. One rule for both
// sides, so that they always meet in the same place.
#pragma once

#include <string>

namespace mirelto::runtime {

// The directory by the rule above, without touching the file system.
std::string runtimeDirectoryPath();

// Creates the directory (and missing parents, mode 0700) if needed and accepts
// it only when it is a directory of this user that nobody else may enter. An
// existing wider one is refused, not tightened: others may have left things in
// it. False with a reason when it is not usable.
bool prepareRuntimeDirectory(const std::string& dir, std::string* why);

} // namespace mirelto::runtime
