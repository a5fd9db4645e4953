# Brings the MireltoASIO.dll of another preset's tree into this tree for an MSI:
# configures that tree if it is new, builds its driver (nothing when it is up to
# date) and copies the module when it changed.
# Usage: cmake -DSOURCE_DIR=<repo> -DPRESET=<preset> -DBUILD_DIR=<tree> -DDESTINATION=<dll>
#              -P presetdriver.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
  # The mingw-x64 preset reads its Qt folder from the environment.
  if(PRESET STREQUAL "mingw-x64" AND "$ENV{MIRELTO_QT_MINGW}" STREQUAL "")
    execute_process(COMMAND bash ${SOURCE_DIR}/scripts/qt-mingw.sh
                    OUTPUT_VARIABLE qt OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{MIRELTO_QT_MINGW} "${qt}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} --preset ${PRESET}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target MireltoASIO
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${BUILD_DIR}/asio_driver/MireltoASIO.dll ${DESTINATION} ONLY_IF_DIFFERENT)
