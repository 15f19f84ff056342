// Outside add-on loader B as kestrix meets it: names and events are looked
// up through a function table of the loader's own, which it hands to
// vyraddon_load; it raises named events to the subscribers and finally calls
// vyraddon_unload.
//   loader_b.exe <library file>
#include <windows.h>
#include "loaders/harness_common.h"
#include "loaders/outside_loaders.h"

namespace {
HMODULE library;

// The context is the event name itself, a wide string literal that lives as long as the program.
void step_raise(void* event) { loader_b_raise((const wchar_t*)event); }

void step_device(void*) { report_device_check((create_device_function)GetProcAddress(library, "D3D11CreateDevice")); }

void report_description(const char* label, const loader_b_description* d) {
  char name[128], text[256];
  // A null name or text is printed as "-"; the length of -1 makes the conversion include the
  // terminator.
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
  if (!load_library_argument(argc, argv, "loader_b", &library)) return 2;
  loader_b_description* first = library ? loader_b_get_description(library) : nullptr;
  loader_b_description* second = library ? loader_b_get_description(library) : nullptr;
  if (!first || !second) return 2;
  report_description("description", first);
  if (first->required) report_description("required", first->required);
  // Both the outer objects and their nested required descriptions must differ. If neither has a
  // nested one, the two null pointers are equal and this prints 0.
  report("description distinct=%d", first != second && first->required != second->required ? 1 : 0);

  // Taken from the symbol table before the load call, so that the handlers subscribed during it
  // can be recognised by address below.
  void* start_once = find_module_global(library, "start_once");
  report("load result=%u", loader_b_load(library));
  report("enable calls=%s", g_loader_b.enable_calls.c_str());
  // Read after loader_b_load, from the loader's own record of what the library subscribed.
  for (const loader_b_subscription& s : g_loader_b.subscriptions)
    report("subscribe event=%s subscriber=%s handler=%s reserved=%llu", loader_b_event_name(s.event_id).c_str(),
           loader_b_handle_name(s.subscriber).c_str(), s.handler == start_once ? "start" : s.handler ? "other" : "null",
           (unsigned long long)s.reserved);

  DWORD steps[5] = {};
  steps[0] = run_on_new_thread(step_raise, (void*)L"D3D9_PRE_SWC_Present");
  steps[1] = run_on_new_thread(step_raise, (void*)L"D3D9_PRE_SWC_ResizeBuffers");
  // Only the first two slots are filled so far, so the count is 2 rather than 5. This report
  // separates a start caused by these events from one caused by the later steps.
  report_start_state(library, steps, 2);
  // The same event is raised twice on separate threads, so the second report shows whether the
  // repeat raised start_calls.
  steps[2] = run_on_new_thread(step_raise, (void*)L"D3D9_POST_DXGI_CreateSwapChain");
  steps[3] = run_on_new_thread(step_raise, (void*)L"D3D9_POST_DXGI_CreateSwapChain");
  steps[4] = run_on_new_thread(step_device, nullptr);
  report_start_state(library, steps, 5);
  // The unload call must come before the two reports below: they print which subscriptions the
  // library gave back and how many remain.
  report("unload result=%u", loader_b_unload(library));
  for (const std::string& u : g_loader_b.unsubscribed) report("unsubscribe %s", u.c_str());
  report("subscriptions left=%zu", g_loader_b.subscriptions.size());
  report("done");
  return 0;
}
