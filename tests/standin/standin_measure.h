// What the add-on costs the game while its fight plays, measured from the
// game's side: the CPU time of the add-on's four worker threads, the time
// spent inside its hook handlers on the game's own threads (each handler slot
// wrapped by a timing one), the events its event thread processed, and the
// peak of its counted allocations (sampled every 2 ms). The render thread's
// frame pass is reported beside, not counted.
#pragma once
#include <windows.h>
#include <cstdint>

// Finds what it needs in the add-on (its handler slots, event-processing
// slots, allocation totals, main record) and wraps the slots; 1 when found.
int prepare_addon_measure(HMODULE addon);
// The two moments of the fight (the stand-in's fight calls them on its logic
// thread): 0 the fighting starts, 1 it ends.
void note_fight_moment(int which);
// Once a frame on the render thread: the add-on's last frame pass.
void note_addon_frame();
// Prints the figures between the two moments ("standin: add-on measure ...").
void print_addon_measure();
