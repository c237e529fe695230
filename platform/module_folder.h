// Where the module lies: the files shipped beside it (the manual, the window backend) are
// found from there.
#pragma once
#include <string>

// The folder of the binary this code is linked into (the module, or a test program), ending
// in a separator; "" when the system cannot tell.
std::string ModuleFolderPath();
