# mirelto_add_qtest(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [PREFIX p]): a Qt
# Test program whose test functions each run as a ctest test of their own
# (p.function, p being the name unless given), in a process of their own, so
# that they run in parallel and in any order. The functions are listed by the
# program itself when ctest starts, so a new one is never left out. A folder
# may set MIRELTO_QTEST_LIBS and MIRELTO_QTEST_LABELS for all of its tests.
function(mirelto_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 90)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS ${MIRELTO_QTEST_LABELS})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS qt)
  endif()
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${MIRELTO_QTEST_LIBS} ${ARG_LIBS} Qt6::Test Qt6::Widgets)
  mirelto_link_win32(${name})

  # Under Wine a program is one test: listing its functions would start Wine
  # once more per program, and Wine keeps the Linux QT_* variables from it, so
  # the platform is named on the command line.
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${ARG_PREFIX} COMMAND ${name} -platform offscreen)
    set_tests_properties(${ARG_PREFIX} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS};wine")
    return()
  endif()

  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(exe \"$<TARGET_FILE:${name}>\")
if(EXISTS \"\${exe}\")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen \"\${exe}\" -functions
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
  string(REGEX MATCHALL \"[A-Za-z_][A-Za-z0-9_]*\\\\(\\\\)\" functions \"\${listing}\")
  foreach(function IN LISTS functions)
    string(REPLACE \"()\" \"\" function \"\${function}\")
    add_test(${ARG_PREFIX}.\${function} \"\${exe}\" \${function})
    set_tests_properties(${ARG_PREFIX}.\${function} PROPERTIES
      ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\" TIMEOUT ${ARG_TIMEOUT} LABELS \"${ARG_LABELS}\")
  endforeach()
  if(NOT functions)
    add_test(${ARG_PREFIX}.NO_FUNCTIONS_LISTED \"\${exe}\" -functions)
  endif()
else()
  add_test(${ARG_PREFIX}.NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
