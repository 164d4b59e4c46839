# Helpers that keep the per-directory CMake files short: a library is the .cpp files of its
# directories (not their subdirectories), a test program the .cpp files of one tests/ directory.

# The layering. A library's include directory is a view in the build tree: links to the headers of
# its own directories only (one link per header, since a directory such as quarn/io must not
# expose quarn/io/net), at their path under src/. A target thus sees its own headers and those of
# the libraries it links, and libraries link only downwards (the order is in src/CMakeLists.txt),
# so an include of a higher or unrelated layer's header finds no file. Lest that show up as a bare
# "No such file", every header also has a stand-in of the same path in a directory searched last
# (-idirafter), which stops the build saying which library the header belongs to. Both are made
# over at every configure run; the views are only brought up to date, and keep their paths, so
# that the compiler cache keeps hitting.
set(ZRB_HEADER_VIEWS "${CMAKE_BINARY_DIR}/layering/views")
set(ZRB_UNLINKED_HEADERS "${CMAKE_BINARY_DIR}/layering/unlinked")
file(REMOVE_RECURSE "${ZRB_UNLINKED_HEADERS}")
file(MAKE_DIRECTORY "${ZRB_UNLINKED_HEADERS}")
add_compile_options("SHELL:-idirafter \"${ZRB_UNLINKED_HEADERS}\"")

# Makes (or brings up to date) the header view of library `name` from the headers of `dirs`
# (relative to src/) and sets `out` to the view's directory.
function(zrb_header_view name dirs out)
  set(view "${ZRB_HEADER_VIEWS}/${name}")
  set(wanted)
  foreach(dir IN LISTS dirs)
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.h")
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH path "${CMAKE_SOURCE_DIR}/src" "${header}")
      list(APPEND wanted "${path}")
      # A link that already points at the header is left alone.
      set(current "")
      if(IS_SYMLINK "${view}/${path}")
        file(READ_SYMLINK "${view}/${path}" current)
      endif()
      if(NOT current STREQUAL header)
        get_filename_component(parent "${view}/${path}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(REMOVE "${view}/${path}")
        file(CREATE_LINK "${header}" "${view}/${path}" SYMBOLIC)
      endif()
      file(WRITE "${ZRB_UNLINKED_HEADERS}/${path}"
           "#error \"${path} belongs to the library ${name}, which this target does not link: "
           "includes go down the layers only (their order is in src/CMakeLists.txt)\"\n")
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZRB_VIEWED_HEADERS ${wanted})
  # Links of headers that were removed or moved would let a stale include build.
  file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE "${view}" "${view}/*")
  foreach(path IN LISTS present)
    if(NOT path IN_LIST wanted)
      file(REMOVE "${view}/${path}")
    endif()
  endforeach()
  set(${out} "${view}" PARENT_SCOPE)
endfunction()

# Stops the configuration at a header that lies in no library's directories: no target could
# include it, and a bare "No such file" at its first include would not say why.
function(zrb_require_a_library_for_every_header)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/src"
       "${CMAKE_SOURCE_DIR}/src/*.h")
  get_property(viewed GLOBAL PROPERTY ZRB_VIEWED_HEADERS)
  foreach(header IN LISTS headers)
    if(NOT header IN_LIST viewed)
      message(FATAL_ERROR "src/${header} lies in the directories of no library, so no target can "
                          "include it: add its directory to a zrb_library() in src/CMakeLists.txt")
    endif()
  endforeach()
endfunction()

function(zrb_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  zrb_header_view(${name} "${ARG_DIRS}" view)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${view}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # Header-only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${view}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest program per directory under tests/, linked with the library that the directory
# mirrors; it sees the headers of what it links (and the tests' own helpers). Every test runs with the source tree at hand for fixtures and tools.
function(zrb_test dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${dir}")
  set(name "${name}_tests")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    ZRB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZRB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()

# A program of the gateway: with ZRB_MIMALLOC its allocations go to mimalloc. The shared library
# is a direct dependency of the program, found before the C library, so its malloc and free
# replace the C library's for the whole process, OpenSSL included.
function(zrb_use_allocator target)
  if(ZRB_MIMALLOC)
    target_link_libraries(${target} PRIVATE mimalloc)
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  endif()
endfunction()
