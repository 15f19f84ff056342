#include "host/loader_exports.h"
#include "host/once_start.h"
#include "update/download_addresses.h"
#include "foundation/memory.h"
#include <cstdlib>
#include <cstring>

loader_api* g_loader_api;
const char addon_update_link[] = "https://" KX_DOWNLOAD_HOST KX_LIBRARY_PATH;

namespace {
// Loader A frees the texts with the runtime library, so they come from it.
char* copy_text_block(const char* text) {
  char* block = (char*)calloc(384, 1);
  if (block) strncpy(block, text, 383);
  return block;
}

const wchar_t* const loader_events[3] = {L"D3D9_PRE_SWC_Present", L"D3D9_PRE_SWC_ResizeBuffers",
                                         L"D3D9_POST_DXGI_CreateSwapChain"};

// The program draws through its own hooks in every mode: the loader's frame
// events are taken and left alone.
void ignore_loader_event() {}

uint32_t get_event_id(loader_api* api, const wchar_t* event) { return api->get_event_id(api->get_handle(event)); }
}  // namespace

addon_def* GetAddonDef() {
  addon_def* def = (addon_def*)alloc_bytes(sizeof(addon_def));
  def->signature = 0xFFF694D1;
  def->kind = 1;
  def->name = copy_text_block("kestrix");
  def->version = 0x0230;
  def->author = copy_text_block("ambervale");
  def->description = copy_text_block("combat metrics");
  def->load = handle_addon_load;
  def->unload = nullptr;
  def->flags = 7;
  def->link_kind = 3;
  def->update_link = addon_update_link;
  return def;
}

void handle_addon_load(void*, void*) { start_once(); }

addon_description* vyraddon_get_description() {
  addon_description* required = (addon_description*)alloc_bytes(sizeof(addon_description));
  required->name = L"d3d9_wrapper";
  required->description = L"Wrapper for d3d9 API that includes hooking and custom d3d9 loading";
  required->kind = 2;
  addon_description* description = (addon_description*)alloc_bytes(sizeof(addon_description));
  description->name = L"kestrix";
  description->description = L"combat metrics";
  description->kind = 1;
  description->version = 0x0230;
  description->required_addon = required;
  return description;
}

uint32_t vyraddon_load(loader_api* api, ...) {
  g_loader_api = api;
  enable_event_function enable = (enable_event_function)api->get_function(api->get_handle(L"D3D_wrapper_enable_event"));
  enable(213, 1);
  enable(218, 1);
  enable(256, 2);
  uint64_t own = api->get_handle(L"kestrix");
  void* const handlers[3] = {(void*)ignore_loader_event, (void*)ignore_loader_event, (void*)start_once};
  for (uint32_t i = 0; i < 3; i++) api->subscribe(get_event_id(api, loader_events[i]), own, handlers[i], 0);
  return 0;
}

uint32_t vyraddon_unload(...) {
  loader_api* api = g_loader_api;
  if (!api) return 0;
  uint64_t own = api->get_handle(L"kestrix");
  for (uint32_t i = 0; i < 3; i++) api->unsubscribe(get_event_id(api, loader_events[i]), own);
  return 0;
}

uint32_t kestrix_identifier_export() { return 0x230; }
