// The user's temporary folder, as the platform reports it.
#pragma once
#include <string>

// The folder path ending in '/', so that a file name can follow directly:
// $TMPDIR when it names a folder, otherwise /tmp/.
std::string TempFolderPath();
