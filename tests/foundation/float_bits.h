// The bit pattern of a float, as the game and the events store it in a word.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}
