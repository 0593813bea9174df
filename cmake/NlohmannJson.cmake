# nlohmann/json, header-only, from Debian's nlohmann-json3-dev (scripts/install-deps.sh).
# The cross build must not see the rest of /usr/include, so the headers are reached
# through a folder in the build tree that holds only a link to them.
find_path(KORVANE_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT KORVANE_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/install-deps.sh (package nlohmann-json3-dev)")
endif()
set(KORVANE_NLOHMANN_JSON_LINK_DIR ${CMAKE_BINARY_DIR}/external/include)
file(MAKE_DIRECTORY ${KORVANE_NLOHMANN_JSON_LINK_DIR})
if(NOT EXISTS ${KORVANE_NLOHMANN_JSON_LINK_DIR}/nlohmann)
  file(CREATE_LINK ${KORVANE_NLOHMANN_JSON_DIR}/nlohmann ${KORVANE_NLOHMANN_JSON_LINK_DIR}/nlohmann SYMBOLIC)
endif()
add_library(korvane_json INTERFACE)
target_include_directories(korvane_json SYSTEM INTERFACE $<BUILD_INTERFACE:${KORVANE_NLOHMANN_JSON_LINK_DIR}>)
