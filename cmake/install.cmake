# cmake --install: a tree that keeps working when moved as a whole. Everything refers to
# everything else relative to itself; only QUELLIX_PYTHON_DIR may be absolute (an
# interpreter's site folder outside the prefix).
set(QUELLIX_MODULE_DIR lib/quellix)
set(QUELLIX_INCLUDE_DIR include)
set(QUELLIX_PKGCONFIG_DIR lib/pkgconfig)
set(QUELLIX_CMAKE_DIR lib/cmake/Quellix)
set(QUELLIX_MAN_DIR share/man/man1)
set(QUELLIX_DOC_DIR share/doc/quellix)
set(QUELLIX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package goes: relative to the prefix, or an absolute site folder")

# Relative paths between the folders, worked out under a stand-in root.
set(_root /quellix-prefix)
file(RELATIVE_PATH QUELLIX_PC_TO_PREFIX ${_root}/${QUELLIX_PKGCONFIG_DIR} ${_root})
file(RELATIVE_PATH QUELLIX_CONFIG_TO_PREFIX ${_root}/${QUELLIX_CMAKE_DIR} ${_root})
if(IS_ABSOLUTE "${QUELLIX_PYTHON_DIR}")
  set(QUELLIX_PY_MODULE_PATH None)  # written at install time instead, see below
else()
  file(RELATIVE_PATH _py_to_module ${_root}/${QUELLIX_PYTHON_DIR}/quellix
    ${_root}/${QUELLIX_MODULE_DIR}/Quellix64.8bf)
  set(QUELLIX_PY_MODULE_PATH "'${_py_to_module}'")
endif()

set(_gen ${CMAKE_BINARY_DIR}/install-files)
configure_file(${CMAKE_SOURCE_DIR}/cmake/quellix.pc.in ${_gen}/quellix.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/QuellixConfig.cmake.in ${_gen}/QuellixConfig.cmake @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/quellix_version.py.in ${_gen}/_version.py @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${_gen}/QuellixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
# Installed pages are compressed, as man-db and Debian's policy expect; -n keeps the bytes free
# of the build's time.
find_program(QUELLIX_GZIP gzip REQUIRED)
set(_man_pages)
# Each page's OPTIONS come from its program's own option declarations (the generator links
# them), so the page lists what --help lists.
set(_man_generator_quellix quellix_man_page)
set(_man_generator_quellix-direct quellix_direct_man_page)
foreach(page quellix quellix-direct)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1.template @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1
    COMMAND ${_man_generator_${page}} ${CMAKE_BINARY_DIR}/man/${page}.1.template ${CMAKE_BINARY_DIR}/man/${page}.1
    DEPENDS ${_man_generator_${page}} ${CMAKE_BINARY_DIR}/man/${page}.1.template
    COMMENT "Writing the man page ${page}.1"
    VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${QUELLIX_GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND _man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(quellix_man_pages ALL DEPENDS ${_man_pages})

install(TARGETS quellix quellix_direct RUNTIME DESTINATION bin)
install(TARGETS quellix_module quellix_files LIBRARY DESTINATION ${QUELLIX_MODULE_DIR})
if(TARGET quellix_qt_window)
  install(TARGETS quellix_qt_window LIBRARY DESTINATION ${QUELLIX_MODULE_DIR})
endif()
install(FILES ${CMAKE_BINARY_DIR}/libquellix.so DESTINATION ${QUELLIX_MODULE_DIR})
file(GLOB _headers ${CMAKE_SOURCE_DIR}/include/quellix/*.h)
install(FILES ${_headers} ${CMAKE_BINARY_DIR}/include/quellix/version.h
  DESTINATION ${QUELLIX_INCLUDE_DIR}/quellix)
install(FILES ${_gen}/quellix.pc DESTINATION ${QUELLIX_PKGCONFIG_DIR})
install(FILES ${_gen}/QuellixConfig.cmake ${_gen}/QuellixConfigVersion.cmake DESTINATION ${QUELLIX_CMAKE_DIR})
install(FILES ${_man_pages} DESTINATION ${QUELLIX_MAN_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QUELLIX_DOC_DIR})
# The pictures the README links, where its links point.
install(FILES ${CMAKE_SOURCE_DIR}/docs/dialog-offscreen.png ${CMAKE_SOURCE_DIR}/docs/quick-guide.png
  ${CMAKE_SOURCE_DIR}/docs/tuning-sheet.png ${CMAKE_SOURCE_DIR}/docs/gimp-dialog.png
  ${CMAKE_SOURCE_DIR}/docs/windows-dialog.png
  DESTINATION ${QUELLIX_DOC_DIR}/docs)
# The C example and its CMake project, to build against the installed package.
install(FILES ${CMAKE_SOURCE_DIR}/examples/remove_pattern.c ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${QUELLIX_DOC_DIR}/examples)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/python/quellix DESTINATION ${QUELLIX_PYTHON_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
if(IS_ABSOLUTE "${QUELLIX_PYTHON_DIR}")
  install(CODE "set(QUELLIX_PY_DIR \"${QUELLIX_PYTHON_DIR}\")
    set(QUELLIX_VERSION \"${PROJECT_VERSION}\")
    set(QUELLIX_MODULE_DIR \"${QUELLIX_MODULE_DIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/write_python_version.cmake\")")
else()
  install(FILES ${_gen}/_version.py DESTINATION ${QUELLIX_PYTHON_DIR}/quellix)
endif()

# cpack -G DEB: a Debian package installed under /usr, its library dependencies worked out
# by dpkg-shlibdeps; the Python package needs numpy besides.
set(CPACK_PACKAGE_NAME quellix)
set(CPACK_PACKAGE_VENDOR "Quellix")
set(CPACK_PACKAGE_CONTACT "Quellix developers <quellix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "removes repeating patterns (halftone screens, moire) from images")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quellix removes halftone screens, moire and electrical interference from\n"
  "photographs and scans through the image's two-dimensional Fourier transform: the programs\n"
  "quellix and quellix-direct, the filter module with its direct-call C interface, and the\n"
  "Python package quellix.")
# The package carries no debugging information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module and its window backend are found beside each other, not on the library path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_GENERATOR DEB)
include(CPack)
