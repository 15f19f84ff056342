/*
 * Allocates a save request as four separate blocks and takes it apart again, lists included.
 */
#include "evtc/log_save_request.h"

#include "foundation/item_pool.h"
#include "foundation/memory.h"

log_save_request* new_log_save_request() {
  log_save_request* r = static_cast<log_save_request*>(alloc_bytes(sizeof(log_save_request)));
  r->player_folder_name = static_cast<wchar_t*>(alloc_bytes(folder_name_bytes));
  r->guild_folder_name = static_cast<wchar_t*>(alloc_bytes(folder_name_bytes));
  r->path = static_cast<wchar_t*>(alloc_bytes(save_path_bytes));
  return r;
}

void free_log_save_request(log_save_request* request) {
  if (!request) return;
  // The lists are filled in by the caller after allocation, so a request still without them is
  // accepted.
  if (request->events) release_pool_later(request->events);
  if (request->agents) release_pool_later(request->agents);
  free_bytes(request->player_folder_name);
  free_bytes(request->guild_folder_name);
  free_bytes(request->path);
  // Goes last, since the lines above read its fields.
  free_bytes(request);
}
