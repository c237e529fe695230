// The shared library's own translation unit: the module's entry points live in
// the core library and are pulled in whole; this file only anchors the target.
