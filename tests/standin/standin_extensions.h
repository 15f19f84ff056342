// Extensions brought into the running add-on the way an outside loader
// brings its own: the stand-in loads each library and hands it to the
// add-on's addextension2, lists the add-on's extension table, and at the end
// takes each out again with removeextension2. What the test extensions
// report comes back through the stand-in's "fixture_journal" export.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr int standin_extension_limit = 4;

struct standin_extensions {
  const wchar_t* files[standin_extension_limit];
  int count;
  HMODULE modules[standin_extension_limit];
  uint32_t signatures[standin_extension_limit];
};

// Joins every file to the add-on and prints the results and the table.
// Returns 0 when the add-on lacks the extension interface.
int join_standin_extensions(HMODULE addon, standin_extensions* extensions);
// Removes each joined extension and prints what removeextension2 returned.
void leave_standin_extensions(HMODULE addon, standin_extensions* extensions);
