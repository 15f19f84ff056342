// Single-line base64 (standard alphabet, "=" padding) through the system's
// codec, for the settings blobs.
#pragma once
#include <cstdint>

// Characters of the encoded text of count bytes (no terminator).
uint32_t get_base64_length(uint32_t count);
// Encodes count bytes as one line. When *out_text is none a counted block of
// get_base64_length(count) + 2 bytes is allocated and stored there; a given
// block must hold that much. Returns the text length; 0 for no bytes (an
// empty text) or on failure (nothing allocated).
uint32_t encode_base64(char** out_text, const void* bytes, uint32_t count);
// Decodes a base64 text (whitespace tolerated). When *out_block is none a
// counted block of the decoded size is allocated and stored there; else at
// most capacity bytes are written to it. Returns the bytes decoded (written),
// 0 for a text that is not base64 or decodes to nothing.
uint32_t decode_base64(void** out_block, const char* text, uint32_t capacity);
