// The resource id of the module's manifest (type 24), shared by the resource script and the
// backend, which creates its windows under the activation context made from it.
#pragma once
#define QUELLIX_MANIFEST_RESOURCE_ID 2
