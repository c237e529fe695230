# The tests of a module-only build (Windows: run under Wine).
if(WIN32)
  add_subdirectory(window/win32)
endif()
