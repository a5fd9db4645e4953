# Sets the platform of a package wixl wrote for x64 (wixl knows only Intel and
# x64): the summary's template becomes e.g. "Arm64;1033"; subject, author and
# package code stay. Windows Installer accepts an Arm64 package from schema 500.
# Usage: cmake -DMSIINFO= -DMSIBUILD= -DMSI=<file> -DPLATFORM=Arm64 -DLANGUAGE=1033 -P msitemplate.cmake
cmake_minimum_required(VERSION 3.25)
set(TEMPLATE "${PLATFORM};${LANGUAGE}")
execute_process(COMMAND ${MSIINFO} suminfo ${MSI} OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
foreach(field Subject Author "Revision number \\(UUID\\)" Version)
  if(NOT summary MATCHES "(^|\n)${field}: ([^\n]*)")
    message(FATAL_ERROR "${MSI}: no '${field}' in its summary information")
  endif()
  set(value "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "[^A-Za-z]" "" key "${field}")
  set(summary_${key} "${value}")
endforeach()
if(NOT summary_Version MATCHES "^([0-9]+)" OR CMAKE_MATCH_1 LESS 500)
  message(FATAL_ERROR "${MSI}: schema '${summary_Version}'; ${TEMPLATE} needs 500 (Package InstallerVersion)")
endif()
execute_process(COMMAND ${MSIBUILD} ${MSI} -s "${summary_Subject}" "${summary_Author}" "${TEMPLATE}"
                        "${summary_RevisionnumberUUID}"
                COMMAND_ERROR_IS_FATAL ANY)
