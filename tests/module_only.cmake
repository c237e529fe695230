# The tests of a module-only build (Windows: run under Wine).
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
