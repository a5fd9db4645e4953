// Where the daemon's socket lives, found the same way as the Win32 stand-in's
// runtime directory: $MIRELTO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/mirelto, else
// /tmp/mirelto-<uid>; created with mode 0700 and owned by the user.
#pragma once

#include <string>

namespace devsim {

// The directory by the rule above, without touching the file system.
std::string runtimeDirectoryPath();

// Creates the directory (and missing parents) if needed and makes sure it is
// ours and private. False with a reason when it is not usable.
bool prepareRuntimeDirectory(const std::string& dir, std::string* why);

} // namespace devsim
