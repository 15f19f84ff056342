// log_save_request: everything one combat log's save needs, handed to the
// save thread that writes and packs it. A zeroed heap block; from the moment
// the thread is created the thread owns it and all it points to.
#pragma once
#include <cstddef>
#include <cstdint>

struct item_pool;
struct name_entry;

struct log_save_request {
  int64_t time;                  // time(NULL) when the log ended; names the file
  item_pool* events;             // the log's log_event list
  item_pool* agents;             // the log's log_agent list
  uint32_t log_id;               // target species or gadget id; 1 none chosen; 2 a map log
  uint32_t run_on_species;
  name_entry* fight_name_entry;
  wchar_t* player_folder_name;   // 384 wide characters
  wchar_t* guild_folder_name;    // 384 wide characters
  wchar_t* path;                 // 260 wide characters: receives the raw file's path
  void* game_context;            // for register_game_thread
};
static_assert(sizeof(log_save_request) == 72, "log_save_request is 72 bytes");
static_assert(offsetof(log_save_request, events) == 8 && offsetof(log_save_request, agents) == 16 &&
              offsetof(log_save_request, log_id) == 24 && offsetof(log_save_request, run_on_species) == 28 &&
              offsetof(log_save_request, fight_name_entry) == 32 &&
              offsetof(log_save_request, player_folder_name) == 40 &&
              offsetof(log_save_request, guild_folder_name) == 48 && offsetof(log_save_request, path) == 56 &&
              offsetof(log_save_request, game_context) == 64,
              "log_save_request field offsets");

constexpr uint32_t folder_name_bytes = 768;  // 384 wide characters
constexpr uint32_t save_path_bytes = 520;    // 260 wide characters

// A request with its three text buffers, all zeroed (counted blocks).
log_save_request* new_log_save_request();
// Hands both lists to release_pool_later and frees the buffers and the
// request: the end of every save.
void free_log_save_request(log_save_request* request);
