// What the add-on's area stats window shows, read from its records through
// the state pointers it leaves in the game image: its title and its rows in
// drawing order, each with the player's name and outgoing damage.
#pragma once

struct shared_pointer_block;

// Prints "standin: area stats row N: <name> <damage>" lines for the named
// window (e.g. "chcli0"); returns its row count.
int print_area_stats_rows(const shared_pointer_block& block, const char* window_name);
