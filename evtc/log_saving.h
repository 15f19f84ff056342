// Saving a combat log: each ended log gets a thread of its own that builds
// the log's folder and file name from the settings, writes the EVTC file,
// packs it into a one-entry ZIP archive named ".zevtc", deletes the raw file
// and reports the result on the message log. Saves running at once share
// nothing.
//
// Folder layout under the root (boss_encounter_path, else the documents
// add-on folder): the folder "kestrix.cbtlogs", in it "<fight name> (<log
// id>)" with npc folders, else "<log id>", in that the player's and then the
// guild's folder when those settings are on, and there the file
// "%Y%m%d-%H%M%S" of the log's end, with "-2", "-3"... added when a log of
// the same second already holds that name.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>

struct combat_context;
struct item_pool;
struct log_save_request;
struct name_entry;

// The steps a save makes that tests replace to see its failures handled.
struct log_save_io {
  HANDLE (*create_thread)(LPTHREAD_START_ROUTINE routine, void* argument);
  uint64_t (*write_log)(FILE* file, log_save_request* request);
  BOOL (*move_file)(const wchar_t* from, const wchar_t* to);
};
extern log_save_io g_log_save_io;
// Puts every step back to the system's (and the real writer).
void reset_log_save_io();

// The longest path a save writes, in characters, its zero excluded.
constexpr uint32_t log_path_limit = 259;

// The save thread's routine: saves the log unless processing is disabled,
// then frees the request with its lists (the thread owns it). Returns 0.
DWORD save_log_thread(log_save_request* request);

// Starts the request's save thread (through the save slot of the squad
// hooks) and closes its handle. 1 when it runs; 0 when it could not start:
// reported, and the request is freed.
int start_log_save_thread(log_save_request* request);

// Builds the folders and the raw file's path (into the request's path
// buffer) and opens the file for writing; none when it cannot be opened
// (reported).
FILE* open_log_file(log_save_request* request);
// The text-log line and the error message of a file that could not be
// opened, with errno.
void report_log_open_error(const wchar_t* path);

// Packs the raw file into the archive at zip_path (one deflated entry, level
// 6, named entry_name). 1 when the archive is complete; 0 on a failure,
// written to the text log (a partial archive is deleted).
int pack_log_file(const wchar_t* raw_path, const wchar_t* zip_path, const char* entry_name);

// The map log's save: a request for the lists (log id 2, named by the map)
// on a save thread of its own.
void save_map_log(combat_context* ctx, item_pool* events, item_pool* agents, name_entry* map_name);
