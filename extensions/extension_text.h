// Texts the extension host takes from extensions and from the file system:
// bounded conversions and guarded copies (an extension's pointer may be bad).
#pragma once
#include <cstdint>

// UTF-8 of a wide text into out (size bytes), cut at a character boundary
// when it does not fit; always terminated. Returns the length.
uint32_t wide_to_utf8(const wchar_t* text, char* out, uint32_t size);
// The folder of a path, up to and with its last backslash ("" without one).
void folder_of(const wchar_t* path, wchar_t* out, uint32_t capacity);
// A counted NUL-terminated copy of at most limit bytes of an extension's
// text; null when the text cannot be read.
char* copy_extension_text(const char* text, uint32_t limit);
wchar_t* copy_extension_wide_text(const wchar_t* text, uint32_t limit);
