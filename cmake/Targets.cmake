# The kinds of target in the project. Each kind's include paths say what its code may depend on.

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

set(RAVIX_TEST_TIMEOUT 120)
# A program run whole takes as long as all its tests in a row.
set(RAVIX_WHOLE_TEST_TIMEOUT 900)

# Adds each directory that matches a pattern and has a CMakeLists.txt.
function(ravix_add_directories)
  foreach(pattern IN LISTS ARGN)
    file(GLOB lists CONFIGURE_DEPENDS ${pattern}/CMakeLists.txt)
    foreach(list IN LISTS lists)
      cmake_path(GET list PARENT_PATH directory)
      add_subdirectory(${directory})
    endforeach()
  endforeach()
endfunction()

# What modules compile against.
add_library(ravix_api INTERFACE)
target_include_directories(ravix_api INTERFACE platform/inc kavo/inc)

# What both processors agree on: the wire formats and the interface definitions.
add_library(ravix_wire INTERFACE)
target_include_directories(ravix_wire INTERFACE platform/interfaces/inc)
target_link_libraries(ravix_wire INTERFACE ravix_api)

# What the shell compiles against: that, and the public headers of all its components.
add_library(ravix_shell_headers INTERFACE)
file(GLOB component_headers CONFIGURE_DEPENDS platform/*/inc performance/*/inc)
target_include_directories(ravix_shell_headers INTERFACE ${component_headers})
target_link_libraries(ravix_shell_headers INTERFACE ravix_api)

# All that runs in a PD process. A program takes from it what it refers to.
add_library(ravix_pd INTERFACE)

# ravix_component(<name> <source>...)
# One component of the shell.
function(ravix_component name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PRIVATE src)
  target_link_libraries(${name} PRIVATE ravix_options ravix_shell_headers)
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fno-optimize-sibling-calls
    # The shell's heaps are not the compiler's to reason about: malloc(0) is NULL, for one.
    -fno-builtin-malloc -fno-builtin-calloc -fno-builtin-realloc -fno-builtin-free)
  if(RAVIX_FUZZ)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD VERBATIM
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${PROJECT_SOURCE_DIR}/cmake/shell_bindings.txt
            $<TARGET_FILE:${name}>)
  set_property(GLOBAL APPEND PROPERTY RAVIX_PD_LIBRARIES ${name})
endfunction()

# ravix_host_library(<name> [IN_PD] SOURCES <source>... [LIBRARIES <library>...])
# A library of the host layer, with its public headers under inc/. IN_PD makes it part of ravix_pd.
function(ravix_host_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IN_PD" "" "SOURCES;LIBRARIES")
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC inc PRIVATE src)
  target_link_libraries(${name} PUBLIC ravix_options ravix_wire Threads::Threads ${arg_LIBRARIES})
  if(arg_IN_PD)
    set_property(GLOBAL APPEND PROPERTY RAVIX_PD_LIBRARIES ${name})
    set_property(GLOBAL APPEND PROPERTY RAVIX_PD_DEPENDENCIES ${arg_LIBRARIES})
  endif()
endfunction()

# ravix_tool(<name> SOURCES <source>... LIBRARIES <library>...)
# A command-line program. Its work is done in libraries, so the option parser is not optimised.
function(ravix_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -O0 -g1)
  target_link_libraries(${name} PRIVATE ravix_options ${arg_LIBRARIES})
endfunction()

# ravix_test(<name> [IN_PD] SOURCES <source>... [LIBRARIES <library>...] [DEPENDS <target>...])
# A GoogleTest program; each of its tests runs in a process of its own. With IN_PD the tests call
# the shell's code directly, on a Kavo thread. The test <name>.whole also runs the program whole, in
# an order shuffled anew each time, so that no test can lean on the ones before it; a failure
# prints the seed, which `--gtest_random_seed` takes to repeat the order. It is the longest test of
# its program, so it starts first.
function(ravix_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IN_PD" "" "SOURCES;LIBRARIES;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test)
  target_include_directories(${name} PRIVATE src)
  target_compile_options(${name} PRIVATE -O0 -g1)
  target_link_libraries(${name} PRIVATE ravix_options test_support ${arg_LIBRARIES} GTest::gmock)
  if(arg_IN_PD)
    target_link_libraries(${name} PRIVATE test_pd_main ravix_pd)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_PREFIX ${name}. PROPERTIES TIMEOUT ${RAVIX_TEST_TIMEOUT})
  add_test(NAME ${name}.whole COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.whole PROPERTIES TIMEOUT ${RAVIX_WHOLE_TEST_TIMEOUT} COST 1000)
endfunction()

# The components call each other in circles, so they are linked as one group.
function(ravix_link_components)
  get_property(libraries GLOBAL PROPERTY RAVIX_PD_LIBRARIES)
  get_property(dependencies GLOBAL PROPERTY RAVIX_PD_DEPENDENCIES)
  list(JOIN libraries "," group)
  target_link_libraries(ravix_pd INTERFACE
    ravix_shell_headers "$<LINK_GROUP:RESCAN,${group}>" ${dependencies})
endfunction()
