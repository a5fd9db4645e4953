# Runs the cross-built asio-host under Wine through the driver's life as a host
# sees it. Arguments: EMULATOR (scripts/wine-run), HOST (asio-host.exe), DRIVER
# (the x64 MireltoASIO.dll).

# Wine sees the Unix root as drive Z:.
string(REPLACE "/" "\\" driver "Z:${DRIVER}")

function(run_host expected_exit out_var)
  execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL expected_exit)
    message(FATAL_ERROR "asio-host ${ARGN}: exit ${rc}, expected ${expected_exit}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_json json expected)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error OR NOT value STREQUAL expected)
    message(FATAL_ERROR "${ARGN}: \"${value}\" instead of \"${expected}\" ${error}\n${json}")
  endif()
endfunction()

# Start from a prefix without the driver, whatever an earlier run left.
run_host(0 ignored unregister "${driver}")

run_host(0 out register "${driver}")
if(NOT out MATCHES "DllRegisterServer of .* returned S_OK")
  message(FATAL_ERROR "register: ${out}")
endif()

run_host(0 out list --json)
expect_json("${out}" "Mirelto Audio" drivers 0 name)
expect_json("${out}" "Mirelto Audio" drivers 0 description)
string(TOLOWER "${driver}" lowered)
expect_json("${out}" "${lowered}" drivers 0 module)

# No device under Wine: init fails; the host still reads name and version and
# releases the object, after which the module agrees to unload.
run_host(1 out info "Mirelto Audio" --json)
expect_json("${out}" "OFF" init)
expect_json("${out}" "Mirelto ASIO" name)
expect_json("${out}" "1" version)
expect_json("${out}" "0" release finalCount)
expect_json("${out}" "S_OK" release canUnloadNow)

run_host(1 out stream "Mirelto Audio" --seconds 1 --json)
expect_json("${out}" "OFF" ok)

run_host(0 out unregister "${driver}")
run_host(0 out list --json)
string(JSON count LENGTH "${out}" drivers)
if(NOT count EQUAL 0)
  message(FATAL_ERROR "still listed after unregister: ${out}")
endif()
