# cmake -DVERSION= -DREADME_IN= -DLICENSE_IN= -DOUT= -P windows_texts.cmake
# Writes README.txt (the version filled in) and LICENSE.txt with the line ends Notepad wants.
set(QUELLIX_VERSION ${VERSION})
configure_file(${README_IN} ${OUT}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${LICENSE_IN} ${OUT}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
