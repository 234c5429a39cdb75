# The release version for the code: a generated header with the project
# version, linked as the INTERFACE target tessellon_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
add_library(tessellon_version INTERFACE)
target_include_directories(tessellon_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
