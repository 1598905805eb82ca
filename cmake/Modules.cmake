# Building, packing and signing modules, and what the shell trusts by default.

set(RAVIX_DEFAULT_TCG 0x7e570001 CACHE STRING "The code group that the shell trusts by default")
set(RAVIX_DEFAULT_ROOT "" CACHE STRING
  "SHA-256 of the root certificate that the shell trusts, in hex; empty for the development chain")

set(RAVIX_KEYS_DIR ${CMAKE_BINARY_DIR}/keys)
set(RAVIX_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)

# Each build folder has a development chain of its own, so no private key is ever shared.
if(NOT EXISTS ${RAVIX_KEYS_DIR}/root.sha256)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-keys ${RAVIX_KEYS_DIR} ${RAVIX_DEFAULT_TCG}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

set(RAVIX_ROOT_DIGEST ${RAVIX_DEFAULT_ROOT})
if(NOT RAVIX_ROOT_DIGEST)
  file(STRINGS ${RAVIX_KEYS_DIR}/root.sha256 RAVIX_ROOT_DIGEST)
endif()

# Crash and heap reports name a module's callers, so every call keeps its frame, and no function
# is split into a part that has no symbol.
add_library(ravix_module_options INTERFACE)
target_compile_options(ravix_module_options INTERFACE
  -fPIC -fno-omit-frame-pointer -fno-optimize-sibling-calls
  $<$<C_COMPILER_ID:GNU>:-fno-reorder-blocks-and-partition>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_options(ravix_module_options INTERFACE LINKER:--as-needed LINKER:-z,noseparate-code)

# ravix_add_module(<name> SOURCES <source>... [LIBRARIES <module or library>...]
#                  [KEYS <directory> | UNSIGNED] [DIRECTORY <directory>])
# Compiles, links, packs and signs lib<name>.so, by default into modules/ of the build folder. The
# target <name> is the shared object before packing, which keeps the symbols for a debugger. An
# unsigned module's static hashes go into lib<name>.so.json beside it.
function(ravix_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNSIGNED" "KEYS;DIRECTORY" "SOURCES;LIBRARIES")
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ravix_module_options ravix_wire module_start m ${arg_LIBRARIES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/symbols
    LINK_DEPENDS $<TARGET_FILE:ravix-pack>
    SKIP_BUILD_RPATH ON)
  add_dependencies(${name} ravix-pack)

  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY ${RAVIX_MODULE_DIR})
  endif()
  file(MAKE_DIRECTORY ${arg_DIRECTORY})
  set(module ${arg_DIRECTORY}/$<TARGET_FILE_NAME:${name}>)
  if(arg_UNSIGNED)
    set(signing --unsigned > ${module}.json)
  elseif(arg_KEYS)
    set(signing --keys ${arg_KEYS})
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ravix-pack $<TARGET_FILE:${name}> -o ${module} ${signing})
endfunction()
