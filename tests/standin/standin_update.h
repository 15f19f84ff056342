// The add-on's self-update in the stand-in: where its downloads go. The
// stand-in's player has update checks off unless a run names a download
// server of its own (on 127.0.0.1), which the add-on is then pointed at.
#pragma once
#include <windows.h>

// Points the add-on's two download addresses at the server (e.g.
// "http://127.0.0.1:8080"): its paths are the download server's. Call it
// before the add-on starts. 1, or 0 with a message on stdout.
int point_addon_downloads(HMODULE addon, const wchar_t* server);
