# Lays out the mixer's runnable Windows folder: the program, the Qt DLLs and
# plugins it uses, the mingw runtime and the catalogues; stripped copies.
# Usage: cmake -DFOLDER= -DPROGRAM= -DQT= -DSTRIP= -DRUNTIME="dll;..."
#              -DPLUGINS="platforms/qwindows.dll;..." -DQT_DLLS="Qt6Core;..."
#              -DCATALOGUES="a.qm;..." -P deploywindows.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")

set(copies "")
macro(place source destination)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "cannot deploy ${source}: it does not exist")
  endif()
  get_filename_component(_dir "${FOLDER}/${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(COPY_FILE "${source}" "${FOLDER}/${destination}")
  list(APPEND copies "${FOLDER}/${destination}")
endmacro()

get_filename_component(program_name "${PROGRAM}" NAME)
place("${PROGRAM}" "${program_name}")
foreach(dll IN LISTS QT_DLLS)
  place("${QT}/bin/${dll}.dll" "${dll}.dll")
endforeach()
foreach(plugin IN LISTS PLUGINS)
  place("${QT}/plugins/${plugin}" "${plugin}")
endforeach()
foreach(dll IN LISTS RUNTIME)
  get_filename_component(name "${dll}" NAME)
  place("${dll}" "${name}")
endforeach()
# Debian's mingw runtime DLLs carry their symbols (libstdc++ 23 MB, 2 MB without).
foreach(file IN LISTS copies)
  execute_process(COMMAND ${STRIP} --strip-unneeded "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${STRIP} failed on ${file}")
  endif()
endforeach()
foreach(catalogue IN LISTS CATALOGUES)
  get_filename_component(name "${catalogue}" NAME)
  place("${catalogue}" "${name}")
endforeach()
