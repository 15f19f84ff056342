// The end of a crash the program handles itself: the text log is closed and
// copied to kestrix_lastcrash.log, and a message process (rundll32 running
// this library's c_exceptionerrormsg) shows the crash message and opens the
// copy; the crashing process waits for it.
#pragma once
#include <cstdint>

// Once per process: closes the text log, saves the copy, starts the message
// process and waits for it to end. The caller then ends the process (exit
// code 1). A second caller only ends its own thread (exit code 1).
void finish_crash();

// The work of the exported c_exceptionerrormsg, run in the message process:
// shows the crash message and, after it was closed, opens the saved log that
// the command-line text names. Returns 0.
int show_crash_message(const char* command_line);

// Takes from the entry's command-line text the path of the saved crash log:
// a full path, quoted or not, whose file name is kestrix_lastcrash.log and
// which holds nothing a shell could read as more than a file's path. 1 and
// the bare path in out (size bytes) when it is one, else 0.
int crash_log_path_from_argument(const char* argument, char* out, uint32_t size);
