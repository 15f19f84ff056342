// The stand-in's graph drag: while the fight is fought, a player drags a
// time range across the add-on's squad graphs ("Area Graphs", placed by the
// player's settings at a known spot). The pointer really moves (SetCursorPos,
// which the add-on reads back with GetCursorPos) and the button messages
// reach the game's window as a mouse's do. The range the add-on then holds
// for the squad's views is read from its combat context (through the block
// of state pointers at the end of the game image) and printed.
#pragma once
#include <windows.h>
#include <cstdint>

// Where the run's settings put the squad window (client pixels), and the two
// points of the drag on its first graph, as offsets from the window's corner.
constexpr int graph_window_x = 40, graph_window_y = 200;
constexpr int graph_drag_from = 120, graph_drag_to = 320, graph_drag_y = 40;

// The real pointer to the screen's far corner, off every game window (they
// all open at the same place): a pointer left inside one makes the display
// send that window moves of its own when other windows open or close.
void park_pointer();

// One step in the render loop, before the frame is drawn; from the given
// second of the run on.
void run_graph_drag(HWND window, double elapsed_seconds);
int is_graph_drag_done();
// "standin: squad graph range START - END ms (LENGTH ms)" or why there is none.
void print_graph_drag_report();
