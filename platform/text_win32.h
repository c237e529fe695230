// UTF-8 texts at the Windows system calls, which take UTF-16: the module's paths are UTF-8
// everywhere else. Windows builds only.
#pragma once
#include <string>

// False for a text that is not valid UTF-8 (or not valid UTF-16): nothing is guessed.
bool WideFromUtf8(const char* text, std::wstring* wide);
bool Utf8FromWide(const wchar_t* wide, std::size_t length, std::string* text);
