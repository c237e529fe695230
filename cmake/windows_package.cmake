# Quellix-<version>-win64.zip: the module, the manual in HTML with its pictures, a README for
# Windows users and the licence, in one folder of that name. The module finds the manual as
# docs/manual.html beside itself, so the folder works where it is unpacked.
set(win_docs ${CMAKE_BINARY_DIR}/package-docs)
file(GLOB_RECURSE manual_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.png)
add_custom_command(OUTPUT ${win_docs}/docs/manual.html
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/build_manual.py
    ${CMAKE_SOURCE_DIR}/docs/manual.md ${win_docs}/docs
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/manual.md ${CMAKE_SOURCE_DIR}/scripts/build_manual.py
    ${manual_pictures}
  COMMENT "Building the manual for the Windows package"
  VERBATIM)
# Notepad wants CRLF line ends; the version comes from the project.
add_custom_command(OUTPUT ${win_docs}/README.txt ${win_docs}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION}
    -DREADME_IN=${CMAKE_SOURCE_DIR}/docs/windows/README.txt.in
    -DLICENSE_IN=${CMAKE_SOURCE_DIR}/LICENSE -DOUT=${win_docs}
    -P ${CMAKE_SOURCE_DIR}/cmake/windows_texts.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/windows/README.txt.in ${CMAKE_SOURCE_DIR}/LICENSE
    ${CMAKE_SOURCE_DIR}/cmake/windows_texts.cmake
  VERBATIM)
add_custom_target(windows_package_files ALL
  DEPENDS ${win_docs}/docs/manual.html ${win_docs}/README.txt ${win_docs}/LICENSE.txt)

# The import library stays out; CPACK_STRIP_FILES drops the debug sections from the packed copy.
install(TARGETS quellix_module RUNTIME DESTINATION . ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${win_docs}/README.txt ${win_docs}/LICENSE.txt DESTINATION .)
install(DIRECTORY ${win_docs}/docs/ DESTINATION docs
  FILES_MATCHING PATTERN "manual.html" PATTERN "*.png")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quellix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quellix-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

if(QUELLIX_TESTS)
  add_test(NAME windows_package
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/install/windows_package_test.py
      ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(windows_package PROPERTIES TIMEOUT 120)
endif()
