// Outside add-on loader A as kestrix meets it: loads the library by a name of
// the loader's choosing, takes the add-on definition from GetAddonDef, owns it
// (frees it and its texts), and calls the definition's load callback.
//   loader_a.exe <library file>
#include <windows.h>
#include <malloc.h>
#include "loaders/harness_common.h"
#include "loaders/outside_loaders.h"

namespace {
// The step functions receive no context, so main sets both globals before it starts a thread that
// reads them.
HMODULE library;
loader_a_definition* definition;

void report_definition(const char* label, const loader_a_definition* d) {
  int zero = 1;
  for (uint8_t b : d->zero) zero &= b == 0;
  report("%s signature=0x%08X kind=%u version=0x%04X zero=%d flags=%u link_kind=%u unload=%d", label, d->signature,
         d->kind, d->version, zero, d->flags, d->link_kind, d->unload ? 1 : 0);
  report("%s name=%s author=%s description=%s", label, d->name, d->author, d->description);
  report("%s link=%s", label, d->update_link ? d->update_link : "-");
  // _msize accepts only the start of a block from this program's C runtime heap, so each text must
  // be such a block of its own.
  report("%s text_blocks=%zu,%zu,%zu", label, _msize(d->name), _msize(d->author), _msize(d->description));
}

void step_load_callback(void*) { loader_a_load(definition); }

void step_device(void*) { report_device_check((create_device_function)GetProcAddress(library, "D3D11CreateDevice")); }
}  // namespace

int main(int argc, char** argv) {
  report_unhandled_exceptions();
  if (!load_library_argument(argc, argv, "loader_a", &library)) return 2;
  // Two definitions are requested to show whether each call hands out a new object with equal
  // content. A failed load leaves both null and ends with exit code 2.
  loader_a_definition* first = library ? loader_a_get_definition(library) : nullptr;
  loader_a_definition* second = library ? loader_a_get_definition(library) : nullptr;
  if (!first || !second) return 2;
  report_definition("def", first);
  report("def distinct=%d same=%d", first != second ? 1 : 0, loader_a_same_definition(first, second));
  // Only the second is released here; the load callback still needs the first.
  loader_a_release(second);
  definition = first;
  // No step has run yet, so start_on_step can only be -1 here.
  report_start_state(library, nullptr, 0);

  DWORD steps[3] = {};
  // The callback runs twice, on different threads, so the later state lines show whether a
  // repeated call starts the library again and which step did it.
  steps[0] = run_on_new_thread(step_load_callback, nullptr);
  steps[1] = run_on_new_thread(step_load_callback, nullptr);
  steps[2] = run_on_new_thread(step_device, nullptr);
  auto identifier = (uint32_t(*)())GetProcAddress(library, "kestrix_identifier_export");
  report("identifier=0x%X", identifier ? identifier() : 0);
  report_start_state(library, steps, 3);
  // GetModuleHandleW only looks a module up and does not load it, so asking does not change the
  // answer.
  report("has kestrix_chainload.dll=%d", GetModuleHandleW(L"kestrix_chainload.dll") ? 1 : 0);
  // Comes after the last step, since the callbacks read this definition.
  loader_a_release(definition);
  report("done");
  return 0;
}
