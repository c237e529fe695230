// Messages a user must see: a window when a person can answer one (a dialog is shown or was
// asked for), otherwise standard error.
#pragma once
#include <functional>
#include <string>

// Shows `text` with `caption` (the place that reports it), an OK button and the exclamation icon.
void ShowMessageBox(const char* caption, const char* text);

// Replaces where messages go (tests capture them); an empty function restores the default.
using MessageBoxSink = std::function<void(const std::string& caption, const std::string& text)>;
void SetMessageBoxSink(MessageBoxSink sink);
