#include "foundation/thread_scratch.h"
#include "foundation/memory.h"

// Plain data only, so the runtime needs no per-thread destructor.
static thread_local thread_scratch t_scratch;

thread_scratch* get_thread_scratch() { return &t_scratch; }

void release_scratch_text(thread_scratch* scratch) {
  if (!scratch->text) return;
  if (scratch->text_is_local)
    LocalFree(scratch->text);
  else
    free_bytes(scratch->text);
  scratch->text = nullptr;
  scratch->text_is_local = 0;
}
