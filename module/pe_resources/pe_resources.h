// The module's resource record in the binary layouts a Windows host reads: the property list
// (resource type "PiPL") and the scripting terminology (type "aete"), both id 16000. Built
// into the build's resource writer, which runs on the building machine, so every number is
// written byte by byte in little-endian order whatever that machine's own order.
#pragma once
#include <cstdint>
#include <vector>

#include "quellix/plugin_resources.h"

std::vector<uint8_t> EncodePropertyList(const QxPropertyList& list);
std::vector<uint8_t> EncodeTerminology(const QxTerminology& terms);
