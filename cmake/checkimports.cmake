# Checks a runnable Windows folder: every DLL that its programs and plugins
# import is either in the folder beside the program or a DLL of Windows itself.
# Usage: cmake -DOBJDUMP=<objdump> -DFOLDER=<dir> -P checkimports.cmake
cmake_minimum_required(VERSION 3.25)

# What Windows provides (the names Qt, the mingw runtime and our code import).
set(system_dlls advapi32.dll authz.dll avrt.dll cfgmgr32.dll comdlg32.dll d3d11.dll d3d9.dll
    dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll
    ole32.dll oleaut32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll
    uxtheme.dll version.dll winmm.dll ws2_32.dll wtsapi32.dll)

file(GLOB_RECURSE modules LIST_DIRECTORIES false "${FOLDER}/*.exe" "${FOLDER}/*.dll")
file(GLOB present LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*.dll")
list(TRANSFORM present TOLOWER)
if(NOT modules)
  message(FATAL_ERROR "${FOLDER} holds no program")
endif()

set(problems "")
foreach(module IN LISTS modules)
  execute_process(COMMAND ${OBJDUMP} -p ${module} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${module}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    if(dll IN_LIST present OR dll IN_LIST system_dlls OR dll MATCHES "^api-ms-win-")
      continue()
    endif()
    file(RELATIVE_PATH name "${FOLDER}" "${module}")
    list(APPEND problems "${name} imports ${dll}, which is neither beside the program nor part of Windows")
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${FOLDER} is not runnable:\n  ${text}")
endif()
list(LENGTH modules count)
message(STATUS "${FOLDER}: ${count} modules, every import resolved")
