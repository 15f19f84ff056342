// Outside add-on loader B as kestrix meets it: names and events are looked
// up through a function table of the loader's own, which it hands to
// vyraddon_load; it raises named events to the subscribers and finally calls
// vyraddon_unload.
//   loader_b.exe <library file>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <string>
#include <vector>
#include "loaders/d3d_check.h"
#include "loaders/harness_common.h"

namespace {
// The table as loader B lays it out; kestrix uses the slots at 0x00, 0x18,
// 0x40, 0x48 and 0x50, the others hold functions it must not need.
struct function_table {
  uint64_t (*get_handle)(const wchar_t* name);
  void* other_08[2];
  void* (*get_function)(uint64_t handle);
  void* other_20[4];
  void (*subscribe)(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t reserved);
  void (*unsubscribe)(uint32_t event_id, uint64_t subscriber);
  uint32_t (*get_event_id)(uint64_t handle);
  void* other_58[4];
};
static_assert(offsetof(function_table, get_function) == 0x18 && offsetof(function_table, subscribe) == 0x40 &&
              offsetof(function_table, get_event_id) == 0x50);

struct description {
  const wchar_t* name;
  const wchar_t* text;
  uint16_t kind;
  uint32_t version;
  description* required;
  uint8_t zero[64];
};
static_assert(sizeof(description) == 96);

struct subscription {
  uint32_t event_id;
  uint64_t subscriber;
  void* handler;
  uint64_t reserved;
};

std::vector<std::wstring> names;  // handle - 0x1000 is the index
std::vector<subscription> subscriptions;
char enable_calls[256];
HMODULE library;

// Event ids are apart from handles, so a mix-up of the two shows.
uint32_t event_id_of(uint64_t handle) { return (uint32_t)(handle - 0x1000) + 700; }

uint64_t get_handle(const wchar_t* name) {
  for (size_t i = 0; i < names.size(); i++)
    if (names[i] == name) return 0x1000 + i;
  names.push_back(name);
  return 0x1000 + names.size() - 1;
}

std::string name_of(uint64_t handle) {
  if (handle < 0x1000 || handle - 0x1000 >= names.size()) return "?";
  char text[256];
  WideCharToMultiByte(CP_UTF8, 0, names[handle - 0x1000].c_str(), -1, text, 256, nullptr, nullptr);
  return text;
}

std::string event_name(uint32_t id) { return name_of((uint64_t)(id - 700) + 0x1000); }

void enable_event(uint32_t event, uint32_t mode) {
  size_t used = strlen(enable_calls);
  snprintf(enable_calls + used, sizeof enable_calls - used, "(%u,%u)", event, mode);
}

void* get_function(uint64_t handle) { return name_of(handle) == "D3D_wrapper_enable_event" ? (void*)enable_event : nullptr; }

void subscribe(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t reserved) {
  subscriptions.push_back({event_id, subscriber, handler, reserved});
}

void unsubscribe(uint32_t event_id, uint64_t subscriber) {
  report("unsubscribe event=%s subscriber=%s", event_name(event_id).c_str(), name_of(subscriber).c_str());
  for (size_t i = 0; i < subscriptions.size(); i++)
    if (subscriptions[i].event_id == event_id && subscriptions[i].subscriber == subscriber) {
      subscriptions.erase(subscriptions.begin() + i);
      return;
    }
}

uint32_t get_event_id(uint64_t handle) { return event_id_of(handle); }

// What loader B hands a subscriber along with an event.
struct event_payload {
  uint32_t event_id;
  void* data;
};

void raise_event(void* name) {
  uint32_t id = event_id_of(get_handle((const wchar_t*)name));
  event_payload payload = {id, nullptr};
  for (const subscription& s : std::vector<subscription>(subscriptions))
    if (s.event_id == id) ((void (*)(event_payload*))s.handler)(&payload);
}

void step_device(void*) {
  auto create = (create_device_function)GetProcAddress(library, "D3D11CreateDevice");
  uint32_t pixel = 0;
  HRESULT hr = create ? create_and_check_device(create, nullptr, &pixel) : E_NOINTERFACE;
  report("device hr=0x%08lX pixel=0x%08X", hr, pixel);
}

void report_description(const char* label, const description* d) {
  char name[128], text[256];
  WideCharToMultiByte(CP_UTF8, 0, d->name ? d->name : L"-", -1, name, 128, nullptr, nullptr);
  WideCharToMultiByte(CP_UTF8, 0, d->text ? d->text : L"-", -1, text, 256, nullptr, nullptr);
  int zero = 1;
  for (uint8_t b : d->zero) zero &= b == 0;
  report("%s name=%s kind=%u version=0x%X zero=%d", label, name, d->kind, d->version, zero);
  report("%s text=%s", label, text);
}
}  // namespace

int main(int argc, char** argv) {
  report_unhandled_exceptions();
  if (argc < 2) {
    report("error: usage: loader_b <library file>");
    return 2;
  }
  wchar_t file[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, file, MAX_PATH);
  library = LoadLibraryW(file);
  report("load ok=%d", library ? 1 : 0);
  if (!library) return 2;
  auto get_description = (description * (*)()) GetProcAddress(library, "vyraddon_get_description");
  auto load = (uint32_t(*)(function_table*, ...))GetProcAddress(library, "vyraddon_load");
  auto unload = (uint32_t(*)(...))GetProcAddress(library, "vyraddon_unload");
  void* start_once = find_module_global(library, "start_once");
  if (!get_description || !load || !unload) return 2;

  description* first = get_description();
  description* second = get_description();
  report_description("description", first);
  if (first->required) report_description("required", first->required);
  report("description distinct=%d", first != second && first->required != second->required ? 1 : 0);

  function_table table = {};
  table.get_handle = get_handle;
  table.get_function = get_function;
  table.subscribe = subscribe;
  table.unsubscribe = unsubscribe;
  table.get_event_id = get_event_id;
  report("load result=%u", load(&table, (void*)0x1234, 77));
  report("enable calls=%s", enable_calls);
  for (const subscription& s : subscriptions)
    report("subscribe event=%s subscriber=%s handler=%s reserved=%llu", event_name(s.event_id).c_str(),
           name_of(s.subscriber).c_str(), s.handler == start_once ? "start" : s.handler ? "other" : "null",
           (unsigned long long)s.reserved);

  DWORD steps[6] = {};
  steps[0] = run_on_new_thread(raise_event, (void*)L"D3D9_PRE_SWC_Present");
  steps[1] = run_on_new_thread(raise_event, (void*)L"D3D9_PRE_SWC_ResizeBuffers");
  report_start_state(library, steps, 2);
  steps[2] = run_on_new_thread(raise_event, (void*)L"D3D9_POST_DXGI_CreateSwapChain");
  steps[3] = run_on_new_thread(raise_event, (void*)L"D3D9_POST_DXGI_CreateSwapChain");
  steps[4] = run_on_new_thread(step_device, nullptr);
  report_start_state(library, steps, 5);
  report("unload result=%u", unload(&table));
  report("subscriptions left=%zu", subscriptions.size());
  report("done");
  return 0;
}
