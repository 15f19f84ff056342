// The language file kestrix_lang.ini in the add-on folder: section [lang]
// maps string ids to replacement texts ("^" stands for a line feed); its key
// url names where a newer file is fetched from, once per start.
#pragma once
#include <windows.h>
#include <cstdint>
#include "foundation/http.h"

// Applies the language file to the string table and returns the number of
// texts replaced. With reapply 0 and check_version3_lang on, the download of
// the file's url starts on a detached thread (at most once per start).
uint32_t read_language(uint32_t reapply);

// Thread routine: fetches the URL (a counted wide copy, freed here) with
// on_translation_downloaded as completion; returns http_get's result.
DWORD WINAPI download_translation_thread(void* url_copy);

// Completion of the download: stores a plausible file (one with a [lang]
// section) over the old one, reports failures, and applies the file again.
// Returns the count of that re-application.
uint32_t on_translation_downloaded(http_result* result);

// Downloads started and finished in this process (tests wait on finished;
// clearing started allows another download).
struct translation_download_state {
  volatile LONG started;
  volatile LONG finished;
};
extern translation_download_state g_translation_download;
