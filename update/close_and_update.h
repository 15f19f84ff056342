// The update process's work (the exported c_closeandupdate, run by rundll32
// from the downloaded file): end the game, copy the running file over the
// library the game had loaded and start the game again with its own
// arguments. Every failure is one message box; nothing is changed before
// the game has been found and ended.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// The argument, as the launching game formats it: "<pid>,<the game's command
// line>" in double quotes. The restart parameters are what follows the
// game's program path (with their leading blank). 0 when it is no such text.
int parse_update_argument(const wchar_t* argument, uint32_t* process_id, std::wstring* parameters);

// The argument as this process was given it: the wide text after the entry's
// name on its own command line, so that no character is lost to the narrow
// form; the narrow argument (UTF-8) when the command line does not hold it.
std::wstring get_update_argument(const wchar_t* command_line, const char* narrow_argument);

// The entry's whole work; returns the last message box's result or the
// restart's.
int close_and_update(const char* narrow_argument);
