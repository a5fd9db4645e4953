# Windows on ARM64: Debian's clang-16 aimed at aarch64-w64-mingw32 (UCRT, libc++),
# from the folder scripts/arm64-mingw.sh prints (toolchain/ and qt6-mingw-arm64/).
# The folder: the cache entry or environment variable MIRELTO_ARM64_MINGW, else
# whatever the script provides.
if(NOT MIRELTO_ARM64_MINGW AND DEFINED ENV{MIRELTO_ARM64_MINGW})
  set(MIRELTO_ARM64_MINGW "$ENV{MIRELTO_ARM64_MINGW}")
endif()
if(NOT MIRELTO_ARM64_MINGW)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-mingw.sh
    OUTPUT_VARIABLE MIRELTO_ARM64_MINGW OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(MIRELTO_ARM64_MINGW "${MIRELTO_ARM64_MINGW}" CACHE PATH
    "Toolchain and Qt for Windows on ARM64, as printed by scripts/arm64-mingw.sh" FORCE)
# try_compile projects read this file again; they need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRELTO_ARM64_MINGW)

set(_mirelto_tc "${MIRELTO_ARM64_MINGW}/toolchain")
if(NOT EXISTS "${_mirelto_tc}/aarch64-w64-mingw32.toolchain.cmake")
  message(FATAL_ERROR "MIRELTO_ARM64_MINGW='${MIRELTO_ARM64_MINGW}' holds no toolchain/: "
    "set it to the folder scripts/arm64-mingw.sh prints")
endif()
include("${_mirelto_tc}/aarch64-w64-mingw32.toolchain.cmake")
# Like the other mingw builds: the prefix path finds Qt, not only the find root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The mixer's Qt, in the cache entry the x64 build also uses; always the one
# beside this toolchain (an exported x64 MIRELTO_QT_MINGW must not leak in).
set(MIRELTO_QT_MINGW "${MIRELTO_ARM64_MINGW}/qt6-mingw-arm64" CACHE PATH
    "Qt 6 for the Windows build of this tree" FORCE)
# The C++ runtime DLLs a shared build of this toolchain needs beside the program;
# the C runtime is Windows' own UCRT and winpthreads is not used.
set(MIRELTO_WINDOWS_RUNTIME_DLLS
    "${_mirelto_tc}/aarch64-w64-mingw32/bin/libc++.dll"
    "${_mirelto_tc}/aarch64-w64-mingw32/bin/libunwind.dll")
# No ARM64 Windows program can run on these machines: the build is checked statically.
