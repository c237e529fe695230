// The shared library's own translation unit: the module's entry points live in
// quellix_entry (module/) and are pulled in whole; this file only anchors the target.
