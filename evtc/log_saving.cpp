// The save of one combat log on a thread of its own: folders, the raw EVTC
// file, the .zevtc archive and the reports.
#include "evtc/log_saving.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "combat/combat_context.h"
#include "combat/name_tables.h"
#include "combat/squad_hooks.h"
#include "evtc/log_save_request.h"
#include "evtc/log_writer.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"
#include "zip.h"

namespace {

constexpr uint32_t log_channel = 3;
constexpr uint32_t error_channel = 9;
constexpr const char* logged_colour = "FFFF60";
constexpr const char* saved_colour = "60FF60";
constexpr const char* failed_colour = "FF6060";
constexpr uint32_t utf8_path_bytes = 384;
constexpr uint32_t name_chars = 400;
// Eight digits, a dash and six digits. With a suffix of 4 and an extension of 8 characters a file
// name takes up to 27, which choose_folder keeps free below log_path_limit.
constexpr uint32_t stamp_chars = 15;            // "%Y%m%d-%H%M%S"
constexpr uint32_t suffix_max = 999;            // "-999"
constexpr uint32_t longest_extension = 8;       // ".tmp.zip"
// room the folder leaves for the longest file name it will hold
constexpr uint32_t file_name_room = stamp_chars + 4 + longest_extension;
constexpr uint32_t pack_buffer_bytes = 256 * 1024;

HANDLE system_create_thread(LPTHREAD_START_ROUTINE routine, void* argument) {
  return CreateThread(nullptr, 0, routine, argument, 0, nullptr);
}
// MoveFileW fails when the target exists, so a finished archive is not replaced by a later one.
BOOL system_move_file(const wchar_t* from, const wchar_t* to) { return MoveFileW(from, to); }

// UTF-8 of a wide text into a buffer of size bytes (cut on a character)
void to_utf8(const wchar_t* text, char* out, uint32_t size) { wide_to_utf8(out, size, text); }

uint32_t wide_length(const wchar_t* text) { return text ? (uint32_t)wcslen(text) : 0; }

// True for a folder of that name too. A path whose attributes cannot be read counts as absent.
int file_exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// ---- the folder ----

// The folder parts of a log, each ending in a backslash (or empty).
struct folder_parts {
  // Four parts of 400 wide characters make 3200 bytes, which choose_folder takes from the heap.
  wchar_t root[name_chars];
  wchar_t log_folder[name_chars];
  wchar_t player[name_chars];
  wchar_t guild[name_chars];
};

// Ends the root in exactly one backslash, whatever the setting ends in: "D:\logs//" becomes
// "D:\logs\". A null root, or one of slashes only, gives an empty text, which join_folder refuses.
void copy_root(const wchar_t* root, wchar_t* out) {
  out[0] = 0;
  if (!root) return;
  _snwprintf(out, name_chars - 1, L"%ls", root);
  out[name_chars - 1] = 0;
  uint32_t n = wide_length(out);
  while (n > 0 && (out[n - 1] == L'\\' || out[n - 1] == L'/')) out[--n] = 0;
  if (n) _snwprintf(out + n, name_chars - 1 - n, L"\\");
}

// A player or guild folder: the cleaned name, "(none)" for a name shorter
// than 2 characters.
void person_folder(const wchar_t* name, wchar_t* out) {
  wchar_t clean[384];
  if (wide_length(name) < 2) {
    wcscpy(clean, L"(none)");
  } else {
    _snwprintf(clean, 383, L"%ls", name);
    clean[383] = 0;
    sanitize_file_name_wide(clean);
  }
  _snwprintf(out, name_chars - 1, L"%ls\\", clean);
  out[name_chars - 1] = 0;
}

// Fills all four parts; a part that is switched off stays empty and so adds nothing when joined.
// Log id 2 gives "kestrix.cbtlogs\2\", or "kestrix.cbtlogs\0 (2)\" with encounter names on and no
// name entry.
void build_folder_parts(const log_save_request* r, const wchar_t* root, folder_parts* p) {
  copy_root(root, p->root);
  if (g_settings.boss_encounter_npc_dirs) {
    char fight[384];
    copy_utf8_text(fight, sizeof(fight), r->fight_name_entry ? r->fight_name_entry->name : "0");
    sanitize_file_name(fight);
    wchar_t wide[384];
    // A name that cannot be converted still needs a usable folder name, so it becomes "_".
    if (!MultiByteToWideChar(CP_UTF8, 0, fight, -1, wide, 384)) wcscpy(wide, L"_");
    _snwprintf(p->log_folder, name_chars - 1, L"kestrix.cbtlogs\\%ls (%u)\\", wide, r->log_id);
  } else {
    _snwprintf(p->log_folder, name_chars - 1, L"kestrix.cbtlogs\\%lu\\", (unsigned long)r->log_id);
  }
  p->log_folder[name_chars - 1] = 0;
  p->player[0] = p->guild[0] = 0;
  if (g_settings.boss_encounter_player_dirs) person_folder(r->player_folder_name, p->player);
  if (g_settings.boss_encounter_guild_dirs) person_folder(r->guild_folder_name, p->guild);
}

// root + the parts, when the whole fits in out (limit characters)
int join_folder(wchar_t* out, uint32_t limit, const wchar_t* a, const wchar_t* b, const wchar_t* c,
                const wchar_t* d) {
  // The length is checked before anything is written, so a layout that does not fit leaves out
  // untouched for the next attempt. The limit excludes the terminator: out must hold limit + 1
  // characters. An empty root is refused, as the path would otherwise be relative to the current
  // directory.
  uint32_t n = wide_length(a) + wide_length(b) + wide_length(c) + wide_length(d);
  if (!wide_length(a) || n > limit) return 0;
  _snwprintf(out, limit + 1, L"%ls%ls%ls%ls", a, b, c, d);
  out[n] = 0;
  return 1;
}

// The log's folder: the full layout when its file names fit the path limit,
// else the layout without the guild folder, then without the player folder,
// then without the encounter folder, and last the documents add-on folder.
// A shortened folder is reported, and so is a log no folder fits (0).
int choose_folder(const log_save_request* r, wchar_t* folder) {
  // An empty setting means no custom folder; the documents folder is then the root from the start.
  const wchar_t* custom = g_settings_store.boss_encounter_path[0] ? g_settings_store.boss_encounter_path : nullptr;
  const wchar_t* documents = g_main_state.documents_addon_folder;
  folder_parts* p = static_cast<folder_parts*>(alloc_bytes(sizeof(folder_parts)));
  build_folder_parts(r, custom ? custom : documents, p);
  const uint32_t limit = log_path_limit - file_name_room;
  // The attempts run from longest to shortest and stop at the first that fits. With parts of 10,
  // 20, 8 and 6 characters and a limit of 40, the full 44 fail and the 38 without the guild folder
  // are taken.
  int chosen = join_folder(folder, limit, p->root, p->log_folder, p->player, p->guild) ||
               join_folder(folder, limit, p->root, p->log_folder, p->player, L"") ||
               join_folder(folder, limit, p->root, p->log_folder, L"", L"") ||
               join_folder(folder, limit, p->root, L"kestrix.cbtlogs\\", L"", L"");
  // Compares against the full layout, so it must run before the fallback below replaces p->root. A
  // layout that only dropped an empty part has the full length and is not reported.
  int shortened = !chosen || wide_length(folder) < wide_length(p->root) + wide_length(p->log_folder) +
                                                      wide_length(p->player) + wide_length(p->guild);
  // Without a custom folder the documents folder was the root of the attempts above, so trying it
  // again would change nothing.
  if (!chosen && custom) {
    copy_root(documents, p->root);
    chosen = join_folder(folder, limit, p->root, L"kestrix.cbtlogs\\", L"", L"");
  }
  if (shortened) {
    // the folder the settings ask for, as far as it goes
    wchar_t* wanted = static_cast<wchar_t*>(alloc_bytes(4 * name_chars * sizeof(wchar_t)));
    _snwprintf(wanted, 4 * name_chars - 1, L"%ls%ls%ls%ls", p->root, p->log_folder, p->player, p->guild);
    char wanted_text[4 * name_chars];
    char used_text[utf8_path_bytes];
    to_utf8(wanted, wanted_text, sizeof(wanted_text));
    to_utf8(chosen ? folder : L"", used_text, sizeof(used_text));
    if (chosen) {
      log_printf("warning: log path too long: \"%s\", writing to \"%s\"", wanted_text, used_text);
      add_message(get_message_log(), log_channel, "evtc: <c=#%s>log path too long, writing to %s</c>", logged_colour,
                  used_text);
    } else if (!wide_length(p->root)) {
      // With an empty root join_folder fails at any length, so this case gets its own message
      // instead of the one about a long path.
      log_printf("error: no log folder for \"%s\"", wanted_text);
      add_message(get_message_log(), error_channel, "<c=#%s>error</c>: no log folder for \"%s\"", failed_colour,
                  wanted_text);
    } else {
      log_printf("error: log path too long: \"%s\"", wanted_text);
      add_message(get_message_log(), error_channel, "<c=#%s>error</c>: log path too long: \"%s\"", failed_colour,
                  wanted_text);
    }
    free_bytes(wanted);
  }
  free_bytes(p);
  return chosen;
}

// Creates missing parent folders as well. A failure is only reported here; open_log_file goes on
// and then meets the error when it opens the file.
void create_folder(const wchar_t* folder) {
  wchar_t path[log_path_limit + 1];
  _snwprintf(path, log_path_limit, L"%ls", folder);
  path[log_path_limit] = 0;
  uint32_t n = wide_length(path);
  while (n > 0 && path[n - 1] == L'\\') path[--n] = 0;
  // The error code is the return value, so GetLastError is not asked.
  int d = SHCreateDirectoryExW(nullptr, path, nullptr);
  if (d == 0 || d == ERROR_ALREADY_EXISTS) return;
  char text[utf8_path_bytes];
  to_utf8(path, text, sizeof(text));
  add_message(get_message_log(), error_channel, "<c=#%s>error</c>: failed to create \"%s\": error %d (%s)",
              failed_colour, text, d, get_error_text((uint32_t)d));
}

// path and extension into out (log_path_limit + 1 wide characters), cut at
// log_path_limit and terminated
void path_with_extension(wchar_t* out, const wchar_t* path, const wchar_t* extension) {
  _snwprintf(out, log_path_limit, L"%ls%ls", path, extension);
  out[log_path_limit] = 0;
}

// ---- the archive ----

void report_save_failure(const char* raw_text, const char* what) {
  add_message(get_message_log(), log_channel, "evtc: <c=#%s>%s: %s</c>", failed_colour, raw_text, what);
}

// The raw file into the open entry. The zip layer's own file reader opens
// files by their system (ANSI) name, which only a path the system code page
// can spell has; other paths are read here by their wide name.
int feed_entry(zip_t* z, const wchar_t* raw_path, uint64_t* fed) {
  char system_name[1024];
  BOOL lossy = FALSE;
  // Without the no-best-fit flag a character could silently turn into a similar one and the name
  // would mean another file. A replaced character sets lossy, and a name too long for the buffer
  // returns 0; both lead to the wide-name branch.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, raw_path, -1, system_name, sizeof(system_name), nullptr,
                              &lossy);
  if (n > 0 && !lossy) {
    struct _stat64 info;
    if (_wstat64(raw_path, &info) != 0) return ZIP_ENOENT;
    *fed = (uint64_t)info.st_size;
    return zip_entry_fwrite(z, system_name);
  }
  FILE* in = _wfsopen(raw_path, L"rb", _SH_DENYNO);
  if (!in) return ZIP_EOPNFILE;
  uint8_t* buffer = static_cast<uint8_t*>(alloc_bytes(pack_buffer_bytes));
  int result = 0;
  size_t got;
  // Fed counts only bytes the entry accepted: a file of 600 KiB goes in as 256, 256 and 88 KiB and
  // ends at 614400, the size archive_complete later expects.
  while ((got = fread(buffer, 1, pack_buffer_bytes, in)) > 0) {
    if (zip_entry_write(z, buffer, got) < 0) {
      result = ZIP_EWRTENT;
      break;
    }
    *fed += got;
  }
  // The loop ends on a read error just as it does at the end of the file, so the stream is asked
  // which it was.
  if (!result && ferror(in)) result = ZIP_EFREAD;
  fclose(in);
  free_bytes(buffer);
  return result;
}

// The archive is read back: one entry of the raw file's size, so a central
// directory the zip layer failed to write is found.
int archive_complete(const char* zip_name, uint64_t size) {
  zip_t* z = zip_open(zip_name, 0, 'r');
  if (!z) return 0;
  int ok = zip_entries_total(z) == 1 && zip_entry_openbyindex(z, 0) == 0 && zip_entry_size(z) == size;
  zip_entry_close(z);
  zip_close(z);
  return ok;
}

// ---- the save ----

void save_log(log_save_request* r) {
  add_message(get_message_log(), log_channel, "evtc: <c=#%s>logged for npc: %u</c>, agents: %u, events: %u",
              logged_colour, r->log_id, count_pool_items(r->agents), count_pool_items(r->events));
  FILE* f = open_log_file(r);
  if (!f) return;
  // A size of 0 stands for a failed write. It does not end the save: the result only decides, at
  // the very end, which message is shown.
  uint64_t size = g_log_save_io.write_log(f, r);
  // Buffered data may reach the disk only at the close, so a failed close counts as a failed
  // write. The file must also be closed before it is packed and deleted.
  int closed = fclose(f) == 0;
  if (!closed) {
    int error = errno;
    log_printf("error: fclose failed, error %d (%s)", error, strerror(error));
  }
  int written = size && closed;

  const wchar_t* raw = r->path;
  char raw_text[utf8_path_bytes];
  to_utf8(raw, raw_text, sizeof(raw_text));
  wchar_t zip_path[log_path_limit + 1];
  wchar_t final_path[log_path_limit + 1];
  // The archive grows under a temporary name and gets its final name only once pack_log_file has
  // checked it, so a .zevtc file is never a half-packed one.
  path_with_extension(zip_path, raw, L".tmp.zip");
  path_with_extension(final_path, raw, L".zevtc");
  // The entry inside the archive carries the bare file name, without the folders.
  const wchar_t* slash = wcsrchr(raw, L'\\');
  char entry_name[utf8_path_bytes];
  to_utf8(slash ? slash + 1 : raw, entry_name, sizeof(entry_name));

  // what is on disk is packed, also after a failed write; whatever fails
  // from here on leaves the raw file where it is
  if (!pack_log_file(raw, zip_path, entry_name)) {
    report_save_failure(raw_text, "zip failed, the raw log is kept");
    return;
  }
  if (!g_log_save_io.move_file(zip_path, final_path)) {
    // Read at once, because the calls that follow may change the thread's last error.
    DWORD error = GetLastError();
    log_printf("error: failed to rename \"%s.tmp.zip\": error %lu (%s)", raw_text, error, get_error_text(error));
    DeleteFileW(zip_path);
    report_save_failure(raw_text, "rename failed, the raw log is kept");
    return;
  }
  // The raw file goes only after the archive has its final name, so one of the two exists at every
  // moment. If it cannot be deleted, the save still counts and both stay.
  if (!DeleteFileW(raw)) {
    DWORD error = GetLastError();
    log_printf("warning: failed to delete \"%s\": error %lu (%s)", raw_text, error, get_error_text(error));
  }
  if (!written) {
    log_printf("error: \"%s.zevtc\" holds an incomplete log: a write failed", raw_text);
    report_save_failure(raw_text, "write failed, the saved log is incomplete");
    return;
  }
  add_message(get_message_log(), log_channel, "evtc: <c=#%s>%s.zevtc saved</c>", saved_colour, raw_text);
}

// Gives the thread the signature CreateThread asks for and turns the argument back into the
// request.
DWORD WINAPI run_save_thread(void* request) {
  return g_squad_hooks.save_log_thread(static_cast<log_save_request*>(request));
}

}  // namespace

// The save reaches thread creation, log writing and the final rename through these pointers, so
// replacing an entry changes that step for all later saves. The order must match the fields of
// log_save_io.
log_save_io g_log_save_io = {system_create_thread, write_log_file, system_move_file};

void reset_log_save_io() { g_log_save_io = {system_create_thread, write_log_file, system_move_file}; }

// Owns the request and frees it on each path that has one. With processing disabled nothing is
// written, but the lists are still released.
DWORD save_log_thread(log_save_request* request) {
  if (!request) return 0;
  register_game_thread(request->game_context);
  if (!g_main_state.processing_disabled) save_log(request);
  free_log_save_request(request);
  return 0;
}

// Takes over the request whatever the outcome: on success the new thread frees it, on failure this
// function does. The caller must not touch it after the call.
int start_log_save_thread(log_save_request* request) {
  HANDLE thread = g_log_save_io.create_thread(run_save_thread, request);
  if (thread) {
    // Closing the handle does not stop the thread; it only gives up the means to wait for it. The
    // request may already be freed by now, so it is not read on this path.
    CloseHandle(thread);
    return 1;
  }
  DWORD error = GetLastError();
  log_printf("error: failed to create thread %s: error %lu (%s)", "save_log_thread", error, get_error_text(error));
  add_message(get_message_log(), log_channel, "evtc: <c=#%s>log of npc %u not saved: its save thread did not start</c>",
              failed_colour, request->log_id);
  // Must follow the message above, which reads log_id from the request.
  free_log_save_request(request);
  return 0;
}

// Chooses and creates the folder, then claims a file name by creating the file. The caller closes
// the returned stream; null means there is no raw file to write.
FILE* open_log_file(log_save_request* r) {
  wchar_t* folder = static_cast<wchar_t*>(alloc_bytes((log_path_limit + 1) * sizeof(wchar_t)));
  wchar_t* path = static_cast<wchar_t*>(alloc_bytes((log_path_limit + 1) * sizeof(wchar_t)));
  FILE* f = nullptr;
  if (choose_folder(r, folder)) {
    create_folder(folder);
    char stamp[32] = "";
    struct tm local;
    __time64_t t = (__time64_t)r->time;
    if (_localtime64_s(&local, &t) == 0) strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    // a name another log of the same second took is not taken again: the
    // raw file is claimed exclusively, and an archive of that name counts
    for (uint32_t n = 1; n <= suffix_max; n++) {
      // The first log of a second gets the plain stamp, the next ones "-2", "-3" and so on. In
      // these wide formats %S takes the narrow stamp.
      if (n == 1)
        _snwprintf(path, log_path_limit, L"%ls%S", folder, stamp);
      else
        _snwprintf(path, log_path_limit, L"%ls%S-%u", folder, stamp, n);
      path[log_path_limit] = 0;
      // Create and exclusive together make the check and the claim one step, so two save threads
      // whose logs ended in the same second cannot get the same file.
      int fd = _wsopen(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
      if (fd < 0) {
        // Only a taken name is worth another suffix; other errors, such as a missing folder, would
        // come back for each number.
        if (errno == EEXIST && n < suffix_max) continue;
        report_log_open_error(path);
        break;
      }
      wchar_t archive[log_path_limit + 1];
      path_with_extension(archive, path, L".zevtc");
      // An earlier log may be packed already and its raw file gone, which leaves the plain name
      // free while its archive exists. The rename at the end would then fail, so the claim is
      // given back and the next suffix tried.
      if (file_exists(archive)) {
        _close(fd);
        DeleteFileW(path);
        continue;
      }
      // From here the stream owns the descriptor and fclose closes both. If no stream can be made,
      // the descriptor is still open and is closed here, and the empty file is removed.
      f = _fdopen(fd, "w+b");
      if (!f) {
        int error = errno;
        _close(fd);
        DeleteFileW(path);
        // The clean-up calls may change errno, which report_log_open_error reads.
        errno = error;
        report_log_open_error(path);
      }
      break;
    }
  }
  if (r->path) {
    // Copies at most 520 / 2 - 1 = 259 characters and keeps the last place for the terminator. If
    // no file name was formed, the folder is stored instead.
    _snwprintf(r->path, save_path_bytes / sizeof(wchar_t) - 1, L"%ls", path[0] ? path : folder);
    r->path[save_path_bytes / sizeof(wchar_t) - 1] = 0;
  }
  free_bytes(folder);
  free_bytes(path);
  return f;
}

void report_log_open_error(const wchar_t* path) {
  // Call this directly after the failed open: errno is taken first, before the conversion and
  // logging can change it.
  int error = errno;
  char text[utf8_path_bytes];
  to_utf8(path, text, sizeof(text));
  log_printf("error: failed to open \"%s\", error %d (%s)", text, error, strerror(error));
  add_message(get_message_log(), error_channel, "<c=#%s>error</c>: failed to open \"%s\", error %d (%s)", failed_colour,
              text, error, strerror(error));
}

// Returns 1 only for an archive that was closed and read back with the expected size. On failure
// the partial archive is deleted and the raw file is left alone.
int pack_log_file(const wchar_t* raw_path, const wchar_t* zip_path, const char* entry_name) {
  char zip_name[1024];
  to_utf8(zip_path, zip_name, sizeof(zip_name));
  char raw_text[utf8_path_bytes];
  to_utf8(raw_path, raw_text, sizeof(raw_text));
  zip_t* z = zip_open(zip_name, 6, 'w');
  if (!z) {
    int error = errno;
    log_printf("error: failed to zip \"%s\": the archive cannot be made, error %d (%s)", raw_text, error,
               strerror(error));
    return 0;
  }
  uint64_t fed = 0;
  int result = zip_entry_open(z, entry_name);
  if (result == 0) {
    result = feed_entry(z, raw_path, &fed);
    // The entry is closed even when feeding it failed, and the first error is the one kept for the
    // log.
    int closed = zip_entry_close(z);
    if (result == 0) result = closed;
  }
  zip_close(z);
  // Must come after zip_close, which completes the file on disk. Fed is the number of raw bytes,
  // compared with the entry's unpacked size.
  if (result == 0 && !archive_complete(zip_name, fed)) result = ZIP_EWRTENT;
  if (result != 0) {
    log_printf("error: failed to zip \"%s\": %s", raw_text, zip_strerror(result));
    DeleteFileW(zip_path);
    return 0;
  }
  return 1;
}

// Hands both lists over to the save, which releases them even if its thread does not start, so the
// caller must drop its pointers. The player and guild names stay empty, so those folders, when
// switched on, are "(none)".
void save_map_log(combat_context*, item_pool* events, item_pool* agents, name_entry* map_name) {
  log_save_request* r = new_log_save_request();
  r->time = time(nullptr);
  r->events = events;
  r->agents = agents;
  r->log_id = 2;
  r->fight_name_entry = map_name;
  // Fetched here, on the calling thread, for the save thread to register with before it does
  // anything else.
  r->game_context = get_game_context();
  start_log_save_thread(r);
}
