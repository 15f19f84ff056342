// The filter shared by every guard (declared with the guards in
// foundation/guard.h), the symbolised stack traces of the filter and of the
// crash report, and the runtime library's invalid-parameter handler.
#pragma once
#include <windows.h>
#include <cstdint>

// Reports stop after this many; only the message-log line goes on.
constexpr uint32_t exception_report_limit = 250;
// The filter's report buffer and the frames its trace shows.
constexpr uint32_t exception_report_bytes = 0xC000;
constexpr int32_t exception_report_frames = 6;

// Appends one line per frame of the stack that context describes (walked on
// the calling thread) to the text in out, which holds capacity bytes; when
// max_frames frames were written, the walk goes on without output and a line
// tells how many frames were left out (with 0 every frame is counted). A
// line that would not fit ends the trace. Returns the frames written.
uint32_t format_stack_trace(const CONTEXT* context, char* out, uint64_t capacity, int32_t max_frames);

// The runtime library's invalid-parameter handler: logs the call and raises
// an access violation on the calling thread, so that a guard around the call
// fails the guarded operation (outside a guard it is a crash). Never returns.
extern "C" void __cdecl handle_invalid_parameter(const wchar_t* expression, const wchar_t* function,
                                                 const wchar_t* file, unsigned int line, uintptr_t reserved);

// Installs handle_invalid_parameter as msvcrt.dll's process-wide
// invalid-parameter handler (the runtime this program is built against).
// 1 when it is in place, 0 when msvcrt.dll offers no such setting.
int install_invalid_parameter_handler();
