// Ini access: thin wide helpers over the system's profile functions, used for
// kestrix.ini (settings and window sections) and kestrix_lang.ini.
//
// The profile functions keep text in the file's own encoding: an ini file
// that starts with the UTF-16LE byte-order mark is read and written as
// UTF-16, any other file as the ANSI code page (which mangles non-ASCII
// text). create_ini_file makes new files the first kind.
#pragma once
#include <windows.h>
#include <cstdint>

// Reads an integer: the default is written as "%lld" text and handed to the
// profile read as its default (at most 63 characters are read); the text is
// parsed as a signed 64-bit integer with base detection ("0x" hexadecimal,
// a leading 0 octal, else decimal). Text that does not parse gives 0.
int64_t read_ini_int(const wchar_t* section, const wchar_t* key, int64_t default_value,
                     const wchar_t* file);

// Writes the value as "%lld" text. Returns the profile function's result.
int write_ini_int(const wchar_t* section, const wchar_t* key, int64_t value, const wchar_t* file);

// A new counted UTF-8 copy of length wide characters.
char* copy_wide_to_utf8(const wchar_t* wide, uint32_t length);

// Reads at most 4095 wide characters and returns them as a new counted UTF-8
// text (alloc_bytes; the caller frees it with free_bytes). Never null.
char* read_ini_string(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                      const wchar_t* file);

// The same for values that may be longer (the boss list grows with its
// entries): the whole value, up to 1048575 characters.
char* read_ini_long_string(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                           const wchar_t* file);

// Widens the narrow text byte by byte (not UTF-8) and writes it; meant for
// base64 texts and other plain-ASCII values.
int write_ini_string(const wchar_t* section, const wchar_t* key, const char* text,
                     const wchar_t* file);

// Reads a wide value into the caller's buffer of capacity characters
// (terminator included); returns the characters stored.
uint32_t read_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                       wchar_t* buffer, uint32_t capacity, const wchar_t* file);

// Writes a wide value unchanged.
int write_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                   const wchar_t* file);

// Reads the key names of a section into the buffer: names separated by a
// zero character, the list ended by a second one. Returns the characters
// stored (0 when the section is missing or empty).
uint32_t read_ini_keys(const wchar_t* section, wchar_t* buffer, uint32_t capacity,
                       const wchar_t* file);

// Removes the whole section.
int delete_ini_section(const wchar_t* section, const wchar_t* file);

// The settings load reads one key after another from the same few sections;
// each profile read opens and parses the file again. Between these two calls
// the reads of the calling thread (read_ini_int, read_ini_string,
// read_ini_long_string, read_ini_wide) are answered from each section's
// text, read whole once with GetPrivateProfileSectionW, with the profile
// read's answers: the first key of the name in any letter case, its value
// without surrounding blanks and one pair of enclosing quotes, the default
// when the key or the section is missing. Reads of other threads, key lists,
// and sections too long to hold still go to the profile functions; a write
// or delete through these helpers drops what was held. begin returns 1 when
// it turned the cache on (0 while it is on already, for this thread or
// another); only that caller calls end.
int begin_ini_read_cache();
void end_ini_read_cache();
// How many reads the cache has answered (the tests see that it did).
extern volatile uint32_t ini_cache_answers;

// Opens the file with read and write access (read sharing), creating it when
// missing, and closes it again. A file that is new or empty receives the
// UTF-16LE byte-order mark so that the profile functions keep it in UTF-16;
// an existing file with content is left as it is. Returns 1, or 0 with the
// system error code left for GetLastError.
int create_ini_file(const wchar_t* path);
