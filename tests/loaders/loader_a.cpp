// Outside add-on loader A as kestrix meets it: loads the library by a name of
// the loader's choosing, takes the add-on definition from GetAddonDef, owns it
// (frees it and its texts), and calls the definition's load callback.
//   loader_a.exe <library file>
#include <windows.h>
#include <malloc.h>
#include <cstdio>
#include <cstring>
#include "loaders/d3d_check.h"
#include "loaders/harness_common.h"

namespace {
// The definition as loader A reads it.
struct addon_def {
  uint32_t signature;
  uint32_t kind;
  char* name;
  uint16_t version;
  uint8_t zero[6];
  char* author;
  char* description;
  void (*load)(void*, void*);
  void (*unload)();
  uint32_t flags;
  uint32_t link_kind;
  const char* update_link;
};
static_assert(sizeof(addon_def) == 72);

HMODULE library;
addon_def* definition;
int load_argument;

void report_definition(const char* label, const addon_def* d) {
  int zero = 1;
  for (uint8_t b : d->zero) zero &= b == 0;
  report("%s signature=0x%08X kind=%u version=0x%04X zero=%d flags=%u link_kind=%u unload=%d", label, d->signature,
         d->kind, d->version, zero, d->flags, d->link_kind, d->unload ? 1 : 0);
  report("%s name=%s author=%s description=%s", label, d->name, d->author, d->description);
  report("%s link=%s", label, d->update_link ? d->update_link : "-");
  report("%s text_blocks=%zu,%zu,%zu", label, _msize(d->name), _msize(d->author), _msize(d->description));
}

int same_content(const addon_def* a, const addon_def* b) {
  return a->signature == b->signature && a->kind == b->kind && strcmp(a->name, b->name) == 0 &&
         a->version == b->version && memcmp(a->zero, b->zero, 6) == 0 && strcmp(a->author, b->author) == 0 &&
         strcmp(a->description, b->description) == 0 && a->load == b->load && a->unload == b->unload &&
         a->flags == b->flags && a->link_kind == b->link_kind && strcmp(a->update_link, b->update_link) == 0;
}

void release_definition(addon_def* d) {
  free(d->name);
  free(d->author);
  free(d->description);
  HeapFree(GetProcessHeap(), 0, d);
}

void step_load_callback(void*) { definition->load(&load_argument, &load_argument); }

void step_device(void*) {
  auto create = (create_device_function)GetProcAddress(library, "D3D11CreateDevice");
  uint32_t pixel = 0;
  HRESULT hr = create ? create_and_check_device(create, nullptr, &pixel) : E_NOINTERFACE;
  report("device hr=0x%08lX pixel=0x%08X", hr, pixel);
}
}  // namespace

int main(int argc, char** argv) {
  report_unhandled_exceptions();
  if (argc < 2) {
    report("error: usage: loader_a <library file>");
    return 2;
  }
  wchar_t file[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, file, MAX_PATH);
  library = LoadLibraryW(file);
  report("load ok=%d", library ? 1 : 0);
  auto get_def = library ? (addon_def * (*)()) GetProcAddress(library, "GetAddonDef") : nullptr;
  if (!get_def) return 2;

  DWORD steps[4] = {};
  addon_def* first = get_def();
  addon_def* second = get_def();
  report_definition("def", first);
  report("def distinct=%d same=%d", first != second ? 1 : 0, same_content(first, second));
  release_definition(second);
  definition = first;
  report_start_state(library, steps, 0);

  steps[0] = run_on_new_thread(step_load_callback, nullptr);
  steps[1] = run_on_new_thread(step_load_callback, nullptr);
  steps[2] = run_on_new_thread(step_device, nullptr);
  auto identifier = (uint32_t(*)())GetProcAddress(library, "kestrix_identifier_export");
  report("identifier=0x%X", identifier ? identifier() : 0);
  report_start_state(library, steps, 3);
  report("has kestrix_chainload.dll=%d", GetModuleHandleW(L"kestrix_chainload.dll") ? 1 : 0);
  release_definition(definition);
  report("done");
  return 0;
}
