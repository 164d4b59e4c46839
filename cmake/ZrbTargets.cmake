# Helpers that keep the per-directory CMake files short: a library is the .cpp files of its
# directories (not their subdirectories), a test program the .cpp files of one tests/ directory.

function(zrb_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # Header-only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest program per directory under tests/, linked with the library that the directory
# mirrors. Every test runs with the source tree at hand for fixtures and tools.
function(zrb_test dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${dir}")
  set(name "${name}_tests")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_compile_definitions(${name} PRIVATE
    ZRB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZRB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()

# A program of the gateway: with ZRB_MIMALLOC its allocations go to mimalloc (linked first, so that
# its malloc and free replace the C library's for the whole process, OpenSSL included).
function(zrb_use_allocator target)
  if(ZRB_MIMALLOC)
    target_link_libraries(${target} PRIVATE mimalloc)
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  endif()
endfunction()
