# The programs the build runs to make sources and resources, built for the machine that builds:
#   pack_picture         docs/quick-guide.png -> the Quick Guide's packed picture (C++ array)
#   quellix_pe_resources the module's resource record -> the PiPL and aete resources of the
#                        Windows module, in their binary layouts
# A native build makes them beside everything else. A cross build makes them in a native tree
# of its own (host-tools/ in the build folder, configured with QUELLIX_TOOLS_ONLY), so that one
# configure of the cross tree is all it takes.
# Afterwards QUELLIX_PACK_PICTURE and QUELLIX_PE_RESOURCES name the programs for custom
# commands, and QUELLIX_HOST_TOOLS_DEPENDS what those commands depend on.
set(_host_tool_sources
  ${CMAKE_SOURCE_DIR}/module/pe_resources/pe_resources.cpp
  ${CMAKE_SOURCE_DIR}/module/pe_resources/write_pe_resources.cpp
  ${CMAKE_SOURCE_DIR}/module/plugin_resources.cpp)

if(NOT CMAKE_CROSSCOMPILING)
  if(QUELLIX_TOOLS_ONLY OR QUELLIX_MODULE_ONLY)
    add_subdirectory(app/common)  # otherwise app/ adds it
  endif()
  add_executable(pack_picture ${CMAKE_SOURCE_DIR}/resources/packer/pack_picture.cpp)
  target_link_libraries(pack_picture PRIVATE quellix_appcommon PkgConfig::OIIO)
  set(QUELLIX_PACK_PICTURE $<TARGET_FILE:pack_picture>)
  add_executable(quellix_pe_resources ${_host_tool_sources})
  target_include_directories(quellix_pe_resources PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/include)
  target_link_libraries(quellix_pe_resources PRIVATE quellix_appcommon)
  set(QUELLIX_PE_RESOURCES $<TARGET_FILE:quellix_pe_resources>)
  set(QUELLIX_HOST_TOOLS_DEPENDS quellix_pe_resources pack_picture)
  return()
endif()

include(ExternalProject)
set(_host_dir ${CMAKE_BINARY_DIR}/host-tools)
set(QUELLIX_PACK_PICTURE ${_host_dir}/pack_picture)
set(QUELLIX_PE_RESOURCES ${_host_dir}/quellix_pe_resources)
# The cross compiler's settings stay out: the native tree finds the machine's own compiler.
ExternalProject_Add(quellix_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${_host_dir}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DQUELLIX_TOOLS_ONLY=ON -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${_host_dir}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${_host_dir} --target pack_picture quellix_pe_resources
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${QUELLIX_PACK_PICTURE} ${QUELLIX_PE_RESOURCES}
  USES_TERMINAL_BUILD ON)
set(QUELLIX_HOST_TOOLS_DEPENDS quellix_host_tools ${QUELLIX_PACK_PICTURE} ${QUELLIX_PE_RESOURCES})
