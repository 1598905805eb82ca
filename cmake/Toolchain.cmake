# Compiler settings for everything that the project builds.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(RAVIX_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize")
option(RAVIX_FUZZ "Instrument the shell for libFuzzer, and build the fuzz targets" OFF)

find_program(RAVIX_CCACHE ccache)
if(RAVIX_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${RAVIX_CCACHE})
endif()

add_compile_options(
  -Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers
  # Call stacks in heap and crash reports follow the frame pointers.
  -fno-omit-frame-pointer
  # Runtime log filters read the component from the path; the rest of it is nobody's business.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# What every target of the project itself is built with. Modules are not: they are ordinary code.
add_library(ravix_options INTERFACE)
if(RAVIX_SANITIZE)
  target_compile_options(ravix_options INTERFACE
    -O1 -g1 -fsanitize=${RAVIX_SANITIZE} -fno-sanitize-recover=all)
  target_link_options(ravix_options INTERFACE -fsanitize=${RAVIX_SANITIZE})
endif()

# Code and data at fixed, low addresses, so that they fit the DSP's 32 bits.
target_compile_options(ravix_options INTERFACE -fno-pie)
target_link_options(ravix_options INTERFACE -no-pie)
