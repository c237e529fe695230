// A --play file's text, read against the module's terminology.
#pragma once
#include <string>
#include <vector>

#include "quellix/plugin_resources.h"

namespace quellix::program {

struct PlayedValue {
  const QxTermParameter* term;
  double value;
};

// Every value of the recording's "parameters" object by its parameter, in the file's order;
// `from` names the file in messages. False with `error` (a refusal of the arguments) when the
// text is nested too deep, is no JSON, has no "parameters" object, was recorded for another
// event, names a parameter the module lacks or gives one a value that is no number. Throws
// nothing; names in messages are escaped, so no control character reaches a terminal.
bool ReadPlayText(const std::string& text, const std::string& from, const QxTerminology& t,
                  std::vector<PlayedValue>& played, std::string& error);

}  // namespace quellix::program
