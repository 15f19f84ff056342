// What the add-on's area stats windows show, read from its records through
// the state pointers it leaves in the game image: each open window's title
// and its rows in the order it last drew them, each with the player's name
// and the outgoing damage the window's last refresh stored for the player.
#pragma once
#include <windows.h>

// Prints, for each area stats window ("chcli0" .. "chcli15") shown on PvE
// maps, a line "standin: area stats chcliN "<title>": R rows" and then
// "standin: area stats chcliN row K: <name> <damage>" for its drawn rows.
// Call on the render thread between frames. Returns the windows printed.
int print_area_stats_windows();
