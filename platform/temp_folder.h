// The user's temporary folder, as the platform reports it.
#pragma once
#include <string>

// The folder path ending in a separator, so that a file name can follow directly:
// POSIX: $TMPDIR when it names a folder, otherwise /tmp/.
// Windows: GetTempPathW (TMP, TEMP, USERPROFILE or the Windows folder), in UTF-8; "" when it
// cannot be had.
std::string TempFolderPath();
