# The compiler's runtime DLLs that our DLLs and programs link against: copied beside them
# into bin/ at build time and installed with them, since the host must find them there.
set(KORVANE_WINDOWS_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libgcc_s_sjlj-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The compiler echoes the bare name for a file it does not have.
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    get_filename_component(path "${path}" REALPATH)
    list(APPEND KORVANE_WINDOWS_RUNTIME_DLLS "${path}")
  endif()
endforeach()
foreach(required libstdc++-6.dll libwinpthread-1.dll)
  string(FIND "${KORVANE_WINDOWS_RUNTIME_DLLS}" "/${required}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${required}")
  endif()
endforeach()

set(KORVANE_WINDOWS_RUNTIME_COPIES "")
foreach(path ${KORVANE_WINDOWS_RUNTIME_DLLS})
  get_filename_component(name "${path}" NAME)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path} ${copy}
    DEPENDS ${path} VERBATIM)
  list(APPEND KORVANE_WINDOWS_RUNTIME_COPIES ${copy})
endforeach()
add_custom_target(korvane_windows_runtime ALL DEPENDS ${KORVANE_WINDOWS_RUNTIME_COPIES})
install(FILES ${KORVANE_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
# Whatever links the runtime library finds the compiler's runtime beside it.
add_dependencies(KorvaneRtl korvane_windows_runtime)
