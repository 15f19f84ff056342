#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr size_t standin_tail_bytes = 4096;
extern uint8_t standin_image_tail[standin_tail_bytes];

// Checks that the image ends with the tail page and that the block 100 bytes
// before the end is writable; writes what it saw (the marker's 8 bytes 17
// before the end among it) into `message`. 1 when the layout is right.
int check_image_tail(char* message, size_t size);
