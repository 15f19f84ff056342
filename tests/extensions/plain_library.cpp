// An ordinary library with no extension entry, as the game's own libraries in
// its folders are: the loader loads it, finds no get_init_addr and lets it go.
#include <windows.h>

extern "C" __declspec(dllexport) int plain_library_value() { return 7; }
