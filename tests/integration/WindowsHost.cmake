# Windows only: the plug-in deployed the way the fuel-station host finds it, one folder
# per driver beside it, each checked by the small host program of WindowsHost.cpp; and
# the check of the plug-in's export table.
add_executable(WindowsHost ${CMAKE_CURRENT_LIST_DIR}/WindowsHost.cpp)
target_link_libraries(WindowsHost PRIVATE KorvaneRtl GTest::gtest_main)
if(TARGET ShieldSimulatorApi)
  target_link_libraries(WindowsHost PRIVATE ShieldSimulatorApi)
endif()
target_include_directories(WindowsHost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
korvane_warnings(WindowsHost)

# scenario=driver target copied in as Shield.dll (none for "missing").
set(KORVANE_HOST_SCENARIOS
  scripted=TestDriverScripted
  missing=
  no-entry=TestDriverNoEntry
  throwing=TestDriverThrowing)
if(TARGET Shield)
  list(APPEND KORVANE_HOST_SCENARIOS simulator=Shield)
endif()
foreach(entry ${KORVANE_HOST_SCENARIOS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 scenario)
  list(LENGTH parts count)
  set(driver "")
  if(count GREATER 1)
    list(GET parts 1 driver)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host/${scenario})
  set(marker ${CMAKE_CURRENT_BINARY_DIR}/host-scenarios/${scenario}/scenario)
  file(WRITE ${marker} "${scenario}\n")
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:WindowsHost> $<TARGET_FILE:Korvane> $<TARGET_FILE:KorvaneRtl>
            ${KORVANE_WINDOWS_RUNTIME_DLLS} ${marker} ${dir})
  if(driver)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${driver}> ${dir}/Shield.dll)
  endif()
  add_custom_target(windows_host_${scenario} ALL ${commands} VERBATIM)
  add_dependencies(windows_host_${scenario} WindowsHost Korvane KorvaneRtl korvane_windows_runtime ${driver})
  add_test(NAME windows_host.${scenario}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${dir}/WindowsHost.exe
    WORKING_DIRECTORY ${dir})
  # Every scenario uses the one C:\Velto of the machine.
  set_tests_properties(windows_host.${scenario} PROPERTIES RESOURCE_LOCK VeltoFolder)
endforeach()

add_test(NAME windows_exports.OnlyGetShieldObjectUndecoratedAndStdcall
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:Korvane> -DOBJECTS=$<TARGET_OBJECTS:Korvane>
          -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM} -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)
