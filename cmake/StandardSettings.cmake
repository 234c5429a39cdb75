# The language level and build type of every target of the tree.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Warnings and sanitizer flags as INTERFACE targets; every target of the tree
# links them PRIVATE.
add_library(tessellon_settings INTERFACE)
target_compile_options(tessellon_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
# g++ 12 at -O3 reports -Wrestrict for plain string concatenation inside
# libstdc++ (a known false positive), so that warning stays off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tessellon_settings INTERFACE -Wno-restrict)
endif()
if(TESSELLON_WERROR)
  target_compile_options(tessellon_settings INTERFACE -Werror)
endif()
if(TESSELLON_SANITIZE)
  target_compile_options(tessellon_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tessellon_settings INTERFACE -fsanitize=address,undefined)
  # The sanitizers' own advice: -O1 keeps every check and stack traces whole
  # and, with line tables only (-g1) for the traces, halves the build time
  # of -O2 -g. These come after the build type's flags, so they win.
  target_compile_options(tessellon_settings INTERFACE -O1 -g1)
  # A checking build checks the assertions too: the build types' -DNDEBUG
  # comes first on the command line, so this undoes it.
  target_compile_options(tessellon_settings INTERFACE -UNDEBUG)
endif()

# tessellon_library(NAME SOURCES... DEPS ...): a static library of the tree
# whose headers are included as "<folder>/<header>.h" from internal/.
function(tessellon_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tessellon_settings)
endfunction()

# tessellon_test(NAME SOURCES... DEPS ...): one GoogleTest executable.
function(tessellon_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tessellon_test_support GTest::gtest_main GTest::gmock
                        tessellon_settings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
