// Looks up a global of a loaded module by its name in the symbol table of the
// module's file (the build keeps the symbol tables), so the stand-in can watch
// the add-on's own counters without the add-on exporting them.
#pragma once
#include <windows.h>

// The address of the external symbol `name` in `module`, or null.
void* find_module_symbol(HMODULE module, const char* name);
