// What the add-on's area buffs windows show, read from its records through
// the state pointers it leaves in the game image: each open window's title,
// the buff ids of its columns, and its rows in the order it last drew them,
// each with the player's name, the cell texts it drew and the sums its last
// refresh stored for the player.
#pragma once
#include <windows.h>

// Prints, for each area buffs window ("bufftable0" .. "bufftable15") shown on
// PvE maps, a line
//   standin: area buffs bufftableN "<title>": R rows, columns <id> <id> ...
// then for each drawn row
//   standin: area buffs bufftableN row K: <name> | <id>=<cell text> ...
// and for each of them the stored sums of its shown columns
//   standin: area buffs bufftableN sums <name>: duration <ms> | <id> given <ms> received <ms> ...
// Call on the render thread between frames. Returns the windows printed.
int print_area_buffs_windows();
