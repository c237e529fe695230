# cmake --install: a tree that keeps working when moved as a whole. Everything refers to
# everything else relative to itself; only QUELLIX_PYTHON_DIR may be absolute (an
# interpreter's site folder outside the prefix). The folders are in install_dirs.cmake.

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

# Each rule names the Debian package its files go to (cpack_packages below); cmake --install
# installs them all.
install(TARGETS quellix quellix_direct RUNTIME DESTINATION bin COMPONENT programs)
install(TARGETS quellix_module LIBRARY DESTINATION ${QUELLIX_MODULE_DIR} COMPONENT library)
install(TARGETS quellix_files LIBRARY DESTINATION ${QUELLIX_MODULE_DIR} COMPONENT programs)
if(TARGET quellix_qt_window)
  install(TARGETS quellix_qt_window LIBRARY DESTINATION ${QUELLIX_MODULE_DIR} COMPONENT dialog)
endif()
install(FILES ${CMAKE_BINARY_DIR}/libquellix.so DESTINATION ${QUELLIX_MODULE_DIR} COMPONENT dev)
file(GLOB _headers ${CMAKE_SOURCE_DIR}/include/quellix/*.h)
install(FILES ${_headers} ${CMAKE_BINARY_DIR}/include/quellix/version.h
  DESTINATION ${QUELLIX_INCLUDE_DIR}/quellix COMPONENT dev)
install(FILES ${_gen}/quellix.pc DESTINATION ${QUELLIX_PKGCONFIG_DIR} COMPONENT dev)
install(FILES ${_gen}/QuellixConfig.cmake ${_gen}/QuellixConfigVersion.cmake DESTINATION ${QUELLIX_CMAKE_DIR}
  COMPONENT dev)
install(FILES ${_man_pages} DESTINATION ${QUELLIX_MAN_DIR} COMPONENT programs)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QUELLIX_DOC_DIR} COMPONENT programs)
# The pictures the README links, where its links point.
install(FILES ${CMAKE_SOURCE_DIR}/docs/dialog-offscreen.png ${CMAKE_SOURCE_DIR}/docs/quick-guide.png
  ${CMAKE_SOURCE_DIR}/docs/tuning-sheet.png ${CMAKE_SOURCE_DIR}/docs/gimp-dialog.png
  ${CMAKE_SOURCE_DIR}/docs/windows-dialog.png
  DESTINATION ${QUELLIX_DOC_DIR}/docs COMPONENT programs)
# The C example and its CMake project, to build against the installed package.
install(FILES ${CMAKE_SOURCE_DIR}/examples/remove_pattern.c ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${QUELLIX_DOC_DIR}/examples COMPONENT programs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/python/quellix DESTINATION ${QUELLIX_PYTHON_DIR} COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
if(IS_ABSOLUTE "${QUELLIX_PYTHON_DIR}")
  install(CODE "set(QUELLIX_PY_DIR \"${QUELLIX_PYTHON_DIR}\")
    set(QUELLIX_VERSION \"${PROJECT_VERSION}\")
    set(QUELLIX_MODULE_DIR \"${QUELLIX_MODULE_DIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/write_python_version.cmake\")" COMPONENT python)
else()
  install(FILES ${_gen}/_version.py DESTINATION ${QUELLIX_PYTHON_DIR}/quellix COMPONENT python)
endif()

# cpack -G DEB: one Debian package per component, installed under /usr, each with its library
# dependencies worked out by dpkg-shlibdeps and the others' exact version. The module alone is
# the library package; what only building against it needs is its -dev, as Debian splits a
# library. The window library, the Python package and the GIMP plug-in are packages of their
# own, so a headless machine gets neither Qt nor GIMP.
set(CPACK_PACKAGE_NAME quellix)
set(CPACK_PACKAGE_VENDOR "Quellix")
set(CPACK_PACKAGE_CONTACT "Quellix developers <quellix@example.org>")
# The packaging's own revision, raised when the same sources are packaged again. The
# changelog's first entry must name the version it makes.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(_changelog ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${_changelog} _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^quellix \\(${_deb_version}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${_changelog_head}\"; its first entry must be "
    "for quellix (${_deb_version}), the version the packages get")
endif()
# The package carries no debugging information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUELLIX_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The module and its window library are found beside each other, not on the library path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package's copyright (machine-readable, the licence from LICENSE) and changelog,
# compressed without a name or time so the bytes depend on the text alone.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${_licence}")
set(_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n+" "" _terms "${_licence}")
string(STRIP "${_terms}" _terms)
string(REGEX REPLACE "\n\n" "\n.\n" _terms "${_terms}")
string(REPLACE "\n" "\n " _terms "${_terms}")
file(WRITE ${_gen}/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Quellix\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n\n"
  "Files: *\n"
  "Copyright: ${_holders}\n"
  "License: Expat\n\n"
  "License: Expat\n ${_terms}\n")
file(COPY_FILE ${_gen}/copyright.new ${_gen}/copyright ONLY_IF_DIFFERENT)
add_custom_command(OUTPUT ${_gen}/changelog.Debian.gz
  COMMAND ${QUELLIX_GZIP} -9n -c ${_changelog} > ${_gen}/changelog.Debian.gz
  DEPENDS ${_changelog} VERBATIM)
add_custom_target(quellix_debian_changelog ALL DEPENDS ${_gen}/changelog.Debian.gz)

# component, package, section, Architecture (empty: the machine's), summary; then the
# description's further lines, the other fields, and the components it depends on.
function(quellix_deb component package section arch summary)
  cmake_parse_arguments(D "" "" "TEXT;DEPENDS;RECOMMENDS;SUGGESTS;COMPONENTS;CONTROL" ${ARGN})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  list(JOIN D_TEXT "\n" text)
  set(CPACK_DEBIAN_${C}_DESCRIPTION "${summary}\n${text}" PARENT_SCOPE)
  if(arch)
    set(CPACK_DEBIAN_${C}_PACKAGE_ARCHITECTURE ${arch} PARENT_SCOPE)
  else()
    set(CPACK_DEBIAN_${C}_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  endif()
  list(JOIN D_DEPENDS ", " depends)
  list(JOIN D_RECOMMENDS ", " recommends)
  list(JOIN D_SUGGESTS ", " suggests)
  set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${C}_PACKAGE_RECOMMENDS "${recommends}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${C}_PACKAGE_SUGGESTS "${suggests}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${C}_DEPENDS ${D_COMPONENTS} PARENT_SCOPE)
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${D_CONTROL} PARENT_SCOPE)
  # The single quellix package before 0.1.0-1 held these files.
  if(NOT package MATCHES "^(quellix|gimp-plugin-quellix)$")
    set(CPACK_DEBIAN_${C}_PACKAGE_BREAKS "quellix (<< 0.1.0-1)" PARENT_SCOPE)
    set(CPACK_DEBIAN_${C}_PACKAGE_REPLACES "quellix (<< 0.1.0-1)" PARENT_SCOPE)
  endif()
  install(FILES ${_gen}/copyright ${_gen}/changelog.Debian.gz DESTINATION share/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()

set(CPACK_COMPONENTS_ALL)
set(_about "Quellix removes halftone screens, moire and electrical interference from"
  "photographs and scans through the image's two-dimensional Fourier transform.")
quellix_deb(library libquellix libs "" "Quellix filter module: removes repeating patterns from images"
  TEXT ${_about} "This package holds the filter module, Quellix64.8bf, with its host entry point"
       "and direct-call C interface, needing only the C++ runtime.")
quellix_deb(dev libquellix-dev libdevel "" "Quellix filter module: C headers, pkg-config and CMake files"
  TEXT ${_about} "This package holds what building a program against the module's direct-call"
       "interface needs: the C headers, the link libquellix.so, quellix.pc and the"
       "CMake package Quellix."
  COMPONENTS library)
quellix_deb(programs quellix graphics "" "removes repeating patterns (halftone screens, moire) from images"
  TEXT ${_about} "This package holds the programs quellix and quellix-direct, which filter PNG,"
       "TIFF, JPEG and EXR files through OpenImageIO, their manual and man pages."
       "The filter dialog (quellix --dialog) needs quellix-dialog."
  SUGGESTS quellix-dialog
  COMPONENTS library)
if(TARGET quellix_qt_window)
  quellix_deb(dialog quellix-dialog graphics "" "Quellix filter module: the filter dialog (Qt)"
    TEXT ${_about} "This package holds the Qt window library the module loads only when it shows"
         "its dialog, with a filtered preview and the spectrum view: for quellix --dialog"
         "and the GIMP plug-in's interactive runs."
    COMPONENTS library)
endif()
quellix_deb(python python3-quellix python all "Quellix filter module: Python 3 package"
  TEXT ${_about} "This package holds the Python 3 package quellix, which filters numpy arrays"
       "through the module, and quellix.dask for a Dask cluster."
  DEPENDS python3 python3-numpy
  SUGGESTS python3-distributed
  CONTROL ${CMAKE_SOURCE_DIR}/cmake/debian/python3-quellix/postinst
          ${CMAKE_SOURCE_DIR}/cmake/debian/python3-quellix/prerm
  COMPONENTS library)
if(TARGET quellix_gimp)
  quellix_deb(gimp gimp-plugin-quellix graphics "" "Quellix filter module: GIMP 2.10 plug-in"
    TEXT ${_about} "This package holds the GIMP plug-in, Filters > Enhance > Remove Patterns"
         "(Quellix), for RGB and grayscale layers of 8 and 16 bits. Its dialog needs"
         "quellix-dialog."
    DEPENDS "gimp (>= 2.10)"
    RECOMMENDS quellix-dialog
    COMPONENTS library)
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
