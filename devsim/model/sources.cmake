# The device model, one core for two hosts: devsimd here and the Windows kernel
# driver (devsim/windows), which compiles DEVSIM_MODEL_SOURCES freestanding.
# DEVSIM_STATE_JSON_SOURCES format its state as JSON, for the daemon and for
# the kernel driver's control tool.
set(DEVSIM_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/device_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_path.cpp)
set(DEVSIM_STATE_JSON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/state_json.cpp)

if(NOT WIN32)
  add_library(devsim_model STATIC ${DEVSIM_MODEL_SOURCES})
  target_include_directories(devsim_model PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(devsim_model PUBLIC mirelto_common)
endif()
