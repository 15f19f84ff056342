// Guarded reads of one field of a game object at any offset, for the fields
// the access layer of host/game_readers.h has no reader of its own for. A
// null object or memory that cannot be read gives the fallback.
#pragma once
#include <cstdint>

#include "foundation/guard.h"

template <class T>
inline T read_game_at(const void* object, int64_t offset, T fallback) {
  if (!object) return fallback;
  T value;
  if (!copy_guarded(static_cast<const uint8_t*>(object) + offset, sizeof(T), &value)) return fallback;
  return value;
}

// the pointer at object + offset, then the pointer at that + second
inline void* read_game_chain(const void* object, int64_t offset, int64_t second) {
  return read_game_at<void*>(read_game_at<void*>(object, offset, nullptr), second, nullptr);
}
