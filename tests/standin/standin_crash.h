// The stand-in's crash modes as a player meets them: the setting the player
// gave the add-on before the game starts, another module of the process
// switching the add-on's extended mode on, and the game failing on its logic
// thread (standin_crash in sites.h).
#pragma once
#include <windows.h>
#include <cstdint>

// "assertion", "fatal", "exception", "report" (standin_crash_kind); -1 when unknown.
int parse_crash_kind(const wchar_t* text);
const char* get_crash_kind_name(int kind);

// Writes key = value into the "session" section of the add-on's kestrix.ini
// in the game's add-on folder (made when missing; a new file gets the UTF-16
// mark the add-on's own ini files carry). 1 on success.
int write_addon_setting(const wchar_t* key, uint32_t value);
// The same into another section (the keys, a window's section).
int write_addon_ini(const wchar_t* section, const wchar_t* key, uint32_t value);

// Sets the add-on's extended mode through the block of state pointers at
// the image's end, as another module of the process may. 1 when the block
// names the add-on's state.
int set_addon_extended_mode(uint32_t value);
