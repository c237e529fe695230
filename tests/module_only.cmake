# The tests of a module-only build (Windows: run under Wine). None yet.
