# 64-bit Windows through mingw-w64, posix thread model (std::thread needs it; the win32
# model has none). The runtime is linked statically, so the module needs only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUELLIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELLIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELLIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELLIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${QUELLIX_MINGW_PREFIX}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${QUELLIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
