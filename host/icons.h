// The profession and elite specialisation icons: 36 PNG images in the
// program's own resources (type "PNG"), each replaced by a file of the same
// name in the add-on folder's icons folder when there is one. They are
// decoded once, on the render thread, on the first frame after the content
// set-up made the profession bound known, and kept as 32-bit BGRA textures
// on the game's device for the life of the process. Slot p (1..9) holds
// profession p's icon, slot e + 10 elite e's; the others stay null.
#pragma once
#include <cstdint>

struct main_state;

struct icon_definition {
  const wchar_t* name;
  uint16_t resource_id;
  uint16_t slot;
};
constexpr uint32_t icon_count = 36;
extern const icon_definition icon_definitions[icon_count];

// Allocates the table (bound + 11 slots) and loads every icon into it.
void build_icon_table(main_state* state);
// Loads one image into one slot; resource id 0: no built-in image. Returns
// 1 when the slot got a view.
int load_icon_texture(main_state* state, uint32_t resource_id, void** slot, const wchar_t* name);
// The module whose resources hold the built-in images (the program's own).
extern void* icon_resource_module;
