# Run by cmake --install when the Python package goes to an absolute site folder: the module's
# place is then known only now, from the prefix being installed to.
file(WRITE "$ENV{DESTDIR}${QUELLIX_PY_DIR}/quellix/_version.py"
  "# Made by the build from the project version; not kept in the source tree.\n"
  "__version__ = \"${QUELLIX_VERSION}\"\n"
  "# Where the module lies, relative to this package's folder (or absolute); None when unknown.\n"
  "MODULE_PATH = '${CMAKE_INSTALL_PREFIX}/${QUELLIX_MODULE_DIR}/Quellix64.8bf'\n")
message(STATUS "Installing: $ENV{DESTDIR}${QUELLIX_PY_DIR}/quellix/_version.py")
