# Checks a built MireltoASIO.dll: it exports exactly the four COM entry points,
# undecorated, imports system DLLs only, and the interface-list calls from cfgmgr32.dll.
# Usage: cmake -DOBJDUMP=<objdump> -DMODULE=<dll> -P checkmodule.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${MODULE}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# Export names: GNU objdump's "[Ordinal/Name Pointer] Table" section, one
# "[ n] name" line each; llvm-objdump's (the ARM64 toolchain) "Ordinal RVA Name"
# table, one "n 0xrva name" line each.
set(exports "")
set(in_table FALSE)
set(in_llvm_table FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES [=[^\[Ordinal/Name Pointer\] Table]=])
    set(in_table TRUE)
  elseif(in_table AND line MATCHES [=[^[ 	]*\[ *[0-9]+\] (.+)$]=])
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND exports ${name})
  elseif(in_table)
    set(in_table FALSE)
  elseif(line MATCHES [=[^ *Ordinal +RVA +Name *$]=])
    set(in_llvm_table TRUE)
  elseif(in_llvm_table AND line MATCHES [=[^ *[0-9]+ +0x[0-9a-fA-F]+ +(.+)$]=])
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND exports ${name})
  elseif(in_llvm_table)
    set(in_llvm_table FALSE)
  endif()
endforeach()
list(SORT exports)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${MODULE} exports [${exports}], expected [${expected}]")
endif()

set(system_dlls advapi32.dll avrt.dll cfgmgr32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll
    setupapi.dll shell32.dll user32.dll winmm.dll)
foreach(line IN LISTS lines)
  if(line MATCHES [=[DLL Name: (.+)$]=])
    string(STRIP "${CMAKE_MATCH_1}" dll)
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${MODULE} imports ${dll}, which is not a system DLL")
    endif()
  endif()
endforeach()
# The interface-list calls must come from cfgmgr32.dll, their home: setupapi.dll
# also exports them (the import libraries' order decides), and a test Wine prefix
# replaces cfgmgr32.dll only (devsim/windows/cfgmgr32/).
set(dll "")
set(list_calls "")
foreach(line IN LISTS lines)
  if(line MATCHES [=[DLL Name: (.+)$]=])
    string(STRIP "${CMAKE_MATCH_1}" dll)
    string(TOLOWER "${dll}" dll)
  elseif(line MATCHES [=[^[ 	]+([0-9a-fA-F]+[ 	]+)?[0-9]+[ 	]+(CM_Get_Device_Interface_List[A-Za-z_]*)]=])
    if(NOT dll STREQUAL "cfgmgr32.dll")
      message(FATAL_ERROR "${MODULE} imports ${CMAKE_MATCH_2} from ${dll}, expected cfgmgr32.dll")
    endif()
    list(APPEND list_calls ${CMAKE_MATCH_2})
  endif()
endforeach()
message(STATUS "${MODULE}: exports ${exports}; imports system DLLs only; "
               "[${list_calls}] from cfgmgr32.dll")
