// The parameters a run is handed, and those it recorded, as quellix reads and writes them.
#pragma once
#include <string>

#include "filter_host.h"
#include "module_loader.h"
#include "options.h"
#include "quellix/plugin_resources.h"

namespace quellix::program {

// The recorded descriptor handed to the module, always with every parameter, so that a run
// never depends on what ran before in the process or on the preferences file: --play first,
// the options over it, the defaults (or, for the dialog, the last accepted values) for the rest.
Descriptor BuildDescriptor(const Options& o, const Module& m);

// A --record file: the event and each parameter by its terminology name.
std::string RecordJson(const Descriptor& d, const QxTerminology& t);

}  // namespace quellix::program
