# Shared build helpers.

# GoogleTest: Debian's packaged build on Linux; for the mingw builds the same
# Debian package ships its sources, which we compile with the cross compiler.
macro(mirelto_setup_test_framework)
  if(MIRELTO_BUILD_TESTS)
    if(WIN32)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
      # Recent GoogleTest sources define these names themselves.
      if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
        add_library(GTest::gmock ALIAS gmock)
      endif()
    else()
      find_package(GTest REQUIRED)
    endif()
    include(GoogleTest)
  endif()
endmacro()

# Links a target against the Win32 API: the real system libraries on Windows,
# our stand-in library on Linux.
function(mirelto_link_win32 target)
  if(WIN32)
    # cfgmgr32 before setupapi: both import libraries define the CM_ calls and the
    # first one wins; their home is cfgmgr32.dll (asio_driver/checkmodule.cmake).
    target_link_libraries(${target} PRIVATE kernel32 user32 advapi32 ole32 cfgmgr32 setupapi avrt winmm shell32)
  else()
    target_link_libraries(${target} PRIVATE mirelto_win32)
  endif()
endfunction()

# Windows binaries carry their C and C++ runtimes so that they import system DLLs only.
function(mirelto_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# A GoogleTest executable registered with ctest. Each test case runs as its own
# ctest test so that a failure names the case and tests run in parallel.
function(mirelto_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  mirelto_link_win32(${name})
  mirelto_static_runtime(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# The Windows x64 build links against Qt for mingw-w64 (scripts/qt-mingw.sh
# prints its folder); Debian's own Qt of the same version supplies the host
# tools (moc, rcc, lrelease).
set(MIRELTO_QT_MINGW "" CACHE PATH "Qt 6 for mingw-w64 x64, as printed by scripts/qt-mingw.sh")
macro(mirelto_use_qt_mingw)
  if(NOT EXISTS "${MIRELTO_QT_MINGW}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "MIRELTO_QT_MINGW='${MIRELTO_QT_MINGW}' holds no Qt for mingw-w64: "
      "set it (cache or environment) to the folder scripts/qt-mingw.sh prints")
  endif()
  list(APPEND CMAKE_PREFIX_PATH ${MIRELTO_QT_MINGW})
  list(APPEND CMAKE_FIND_ROOT_PATH ${MIRELTO_QT_MINGW})
  set(QT_HOST_PATH /usr)
  file(GLOB _mirelto_host_qt_tools /usr/lib/*/cmake/Qt6CoreTools)
  list(GET _mirelto_host_qt_tools 0 _mirelto_host_qt_tools)
  get_filename_component(QT_HOST_PATH_CMAKE_DIR ${_mirelto_host_qt_tools} DIRECTORY)
  # Test programs run from the build tree: Wine finds Qt's and the mingw
  # runtime's DLLs in their own folders. (The ARM64 build runs nothing.)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(_mirelto_dll_dirs --dll-dir=${MIRELTO_QT_MINGW}/bin)
    foreach(_dll libstdc++-6.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
        OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
      get_filename_component(_dll ${_dll} DIRECTORY)
      get_filename_component(_dll ${_dll} ABSOLUTE)
      list(APPEND _mirelto_dll_dirs --dll-dir=${_dll})
    endforeach()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} ${_mirelto_dll_dirs})
  endif()
endmacro()
# Qt Test programs: mirelto_add_qtest.
include(${CMAKE_CURRENT_LIST_DIR}/MireltoQtTest.cmake)
