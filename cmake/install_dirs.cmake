# Where cmake --install and the Debian packages put things, relative to the prefix. Included
# before the programs are added: the GIMP plug-in records its way to the module from these.
set(QUELLIX_MODULE_DIR lib/quellix)
set(QUELLIX_INCLUDE_DIR include)
set(QUELLIX_PKGCONFIG_DIR lib/pkgconfig)
set(QUELLIX_CMAKE_DIR lib/cmake/Quellix)
set(QUELLIX_MAN_DIR share/man/man1)
set(QUELLIX_DOC_DIR share/doc/quellix)
set(QUELLIX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package goes: relative to the prefix, or an absolute site folder")
# The Debian packages' prefix.
set(QUELLIX_PACKAGE_PREFIX /usr)
