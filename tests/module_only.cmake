# The tests of a module-only build: the layers' tests that need neither FFTW nor OpenImageIO
# nor POSIX, and the platform's. In a Windows build GoogleTest is built from its sources for
# the target, and CTest runs each program under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(QUELLIX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's libgtest-dev)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUELLIX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# One program per layer, as in the full build, from the files listed.
function(quellix_module_only_tests layer)
  set(target quellix_${layer}_tests)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/)
  add_executable(${target} ${ARGN} ${CMAKE_CURRENT_SOURCE_DIR}/support/headless_environment.cpp)
  target_link_libraries(${target} PRIVATE quellix_core quellix_test_support GTest::gtest GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_compile_definitions(${target} PRIVATE QUELLIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUELLIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${layer})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180)
endfunction()

quellix_module_only_tests(platform memory_test.cpp plain_file_test.cpp replacement_file_test.cpp
  system_folders_test.cpp)
quellix_module_only_tests(buffers buffer_store_test.cpp convert_buffer_test.cpp)
quellix_module_only_tests(fft spectrum_mask_test.cpp)
quellix_module_only_tests(run params_test.cpp)
quellix_module_only_tests(removal mask_equivalence_test.cpp notch_shaping_test.cpp peak_detection_test.cpp)
quellix_module_only_tests(window window_test.cpp)
quellix_module_only_tests(ui filter_dialog_test.cpp preview_test.cpp slider_scale_test.cpp)
if(WIN32)
  set(module_win32_tests module_resources_win32_test.cpp)
endif()
quellix_module_only_tests(module host_run_test.cpp analysis_export_test.cpp direct_api_test.cpp direct_ext_test.cpp
  direct_api_c_check.c last_values_export_test.cpp ${module_win32_tests})
add_dependencies(quellix_module_tests quellix_module)
if(WIN32)
  target_link_libraries(quellix_module_tests PRIVATE version)  # the version resource's reader
endif()

# The DLL as binutils reads it: its PiPL and aete resources decoded and held against the
# resource record it exports, its imports system DLLs only, its exports those of exports.map.
# These run here, not under Wine.
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/python_cases.cmake)
  quellix_python_cases(${CMAKE_CURRENT_SOURCE_DIR}/module/module_resources.py resource_cases)
  foreach(c IN LISTS resource_cases)
    add_test(NAME module_resources.${c} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/module/module_resources.py
      --pe-module $<TARGET_FILE:quellix_module> --objdump ${CMAKE_OBJDUMP}
      --exports-map ${CMAKE_SOURCE_DIR}/module/exports.map ${c})
    set_tests_properties(module_resources.${c} PROPERTIES TIMEOUT 60)
  endforeach()
endif()

if(WIN32)
  # The module as a Windows host loads it: threads, FreeLibrary and exit.
  add_executable(quellix_threads_unload module/threads_unload_win32.c)
  target_include_directories(quellix_threads_unload PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_options(quellix_threads_unload PRIVATE -municode)
  set_target_properties(quellix_threads_unload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/module)
  add_dependencies(quellix_threads_unload quellix_module)
  add_test(NAME threads_unload COMMAND quellix_threads_unload $<TARGET_FILE:quellix_module>)
  set_tests_properties(threads_unload PROPERTIES TIMEOUT 60)
endif()

if(WIN32)
  add_subdirectory(window/win32)  # the Win32 dialog backend, under Wine and Xvfb
endif()
