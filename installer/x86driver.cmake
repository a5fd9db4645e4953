# Brings the x86 MireltoASIO.dll of the mingw-x86 preset into this tree for the
# MSI: configures that preset's tree if it is new, builds its driver (nothing
# when it is up to date) and copies the module when it changed.
# Usage: cmake -DSOURCE_DIR=<repo> -DX86_BUILD_DIR=<tree> -DDESTINATION=<dll> -P x86driver.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${X86_BUILD_DIR}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${X86_BUILD_DIR} --preset mingw-x86
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${X86_BUILD_DIR} --target MireltoASIO
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${X86_BUILD_DIR}/asio_driver/MireltoASIO.dll ${DESTINATION} ONLY_IF_DIFFERENT)
