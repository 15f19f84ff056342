// A small library with a version resource, read by the file-information tests.
#include <windows.h>

extern "C" __declspec(dllexport) int version_test_value() { return 11; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
