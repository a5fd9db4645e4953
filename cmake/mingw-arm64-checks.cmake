# The ARM64 build's checks (cmake --build --preset mingw-arm64 makes them; the
# test preset runs them again): nothing of it can run here, so they are static.
# Included by installer/CMakeLists.txt once the ARM64 package is defined.
find_program(MIRELTO_READOBJ NAMES aarch64-w64-mingw32-readobj llvm-readobj-16 llvm-readobj
             HINTS ${MIRELTO_ARM64_MINGW}/toolchain/bin REQUIRED)

# The layouts the product relies on, as the ARM64 SDK headers declare them
# (the driver's own records and vtable are checked where it is compiled).
add_library(mirelto_arm64_abi_check OBJECT ${MIRELTO_ROOT}/tests/platform/abi_check.cpp)
mirelto_link_win32(mirelto_arm64_abi_check)

set(_checks_dir ${CMAKE_BINARY_DIR}/arm64-checks)
set(_machine_command ${CMAKE_COMMAND} -DREADOBJ=${MIRELTO_READOBJ} -DMACHINE=0xAA64
    "-DPATHS=${MIRELTO_MIXER_DEPLOY_DIR}|$<TARGET_FILE:MireltoASIO>|$<TARGET_FILE:MireltoSetupActions>|$<TARGET_FILE:MireltoComWalk>"
    -P ${MIRELTO_ROOT}/cmake/mingw-arm64-checkmachine.cmake)
set(_imports_command ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFOLDER=${MIRELTO_MIXER_DEPLOY_DIR}
    -P ${MIRELTO_ROOT}/cmake/checkimports.cmake)
set(_module_command ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:MireltoASIO>
    -P ${MIRELTO_ROOT}/asio_driver/checkmodule.cmake)
set(_msi_command ${CMAKE_COMMAND} -DMSIINFO=${MIRELTO_MSIINFO} -DGCAB=${MIRELTO_GCAB}
    -DREADOBJ=${MIRELTO_READOBJ} -DMSI=${MIRELTO_MSI} -DVERSION=${PROJECT_VERSION}
    -DCLASS_ID=${MIRELTO_DRIVER_CLASS_ID} -DWORK=${_checks_dir}/msi
    -P ${MIRELTO_ROOT}/installer/checkmsi.cmake)

add_custom_command(OUTPUT ${_checks_dir}/passed
  COMMAND ${_machine_command}
  COMMAND ${_msi_command}
  COMMAND ${CMAKE_COMMAND} -E touch ${_checks_dir}/passed
  DEPENDS ${MIRELTO_MSI} ${MIRELTO_MIXER_DEPLOY_DIR}/MireltoMixer.exe MireltoASIO MireltoSetupActions MireltoComWalk
          mirelto_arm64_abi_check ${MIRELTO_ROOT}/cmake/mingw-arm64-checkmachine.cmake
          ${MIRELTO_ROOT}/installer/checkmsi.cmake
  COMMENT "ARM64 machine types and the ARM64 package's tables"
  VERBATIM)
add_custom_target(mirelto_arm64_checks ALL DEPENDS ${_checks_dir}/passed)
add_dependencies(mirelto_arm64_checks mirelto_msi_arm64 MireltoMixer_deploy)

add_test(NAME arm64.MachineTypes COMMAND ${_machine_command})
add_test(NAME arm64.MixerImports COMMAND ${_imports_command})
add_test(NAME arm64.DriverModule COMMAND ${_module_command})
add_test(NAME arm64.Package COMMAND ${_msi_command})
set_tests_properties(arm64.MachineTypes arm64.MixerImports arm64.DriverModule arm64.Package
  PROPERTIES LABELS "static;arm64" TIMEOUT 120)
