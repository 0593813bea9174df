# The plug-in's export table holds exactly one entry, "GetShieldObject", undecorated,
# and the function behind it is stdcall with two 4-byte arguments (its object symbol is
# "_GetShieldObject@8"; a cdecl one would be plain "_GetShieldObject").
#   cmake -DDLL=Korvane.dll -DOBJECTS=Entry.cpp.obj -DOBJDUMP=... -DNM=... -P CheckExports.cmake
foreach(var DLL OBJECTS OBJDUMP NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckExports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

# Every entry of the address table, named or by ordinal only.
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" found "${dump}")
if(NOT found)
  message(FATAL_ERROR "${DLL} has no export table")
endif()
math(EXPR address_count "0x${CMAKE_MATCH_1}")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
string(SUBSTRING "${dump}" ${start} -1 names_part)
# Drop the heading line; each following line up to the blank one is "[ n] Name".
string(FIND "${names_part}" "\n" heading_end)
string(SUBSTRING "${names_part}" ${heading_end} -1 names_part)
string(FIND "${names_part}" "\n\n" stop)
string(SUBSTRING "${names_part}" 0 ${stop} names_part)
string(REGEX MATCHALL "\\][ \t]+[^\n]+" names "${names_part}")
list(TRANSFORM names REPLACE "^\\][ \t]+" "")
if(NOT address_count EQUAL 1 OR NOT names STREQUAL "GetShieldObject")
  message(FATAL_ERROR "${DLL} exports ${address_count} entries named '${names}'; expected only GetShieldObject")
endif()

set(symbols "")
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} ${object} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${object} failed: ${rc}")
  endif()
  string(APPEND symbols "${out}")
endforeach()
if(NOT symbols MATCHES "[ \t]T _GetShieldObject@8\n")
  message(FATAL_ERROR "GetShieldObject is not defined as stdcall with 8 bytes of arguments:\n${symbols}")
endif()
message(STATUS "${DLL}: GetShieldObject, undecorated and stdcall, is its only export")
