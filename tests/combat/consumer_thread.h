// A thread that sleeps alertably in place of the event thread, so the
// procedures the producers queue to it run, until finish halts it.
#pragma once
#include <windows.h>

struct consumer_thread {
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  static DWORD WINAPI run(void* self) {
    consumer_thread* c = static_cast<consumer_thread*>(self);
    while (!c->stop) SleepEx(INFINITE, TRUE);
    return 0;
  }
  static void CALLBACK mark(ULONG_PTR done) { SetEvent(reinterpret_cast<HANDLE>(done)); }
  static void CALLBACK halt(ULONG_PTR self) { reinterpret_cast<consumer_thread*>(self)->stop = 1; }
  void start() {
    stop = 0;
    thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
  }
  // Returns once every procedure queued before the call has run.
  void drain() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QueueUserAPC(mark, thread, reinterpret_cast<ULONG_PTR>(done));
    WaitForSingleObject(done, 10000);
    CloseHandle(done);
  }
  void finish() {
    if (!thread) return;
    QueueUserAPC(halt, thread, reinterpret_cast<ULONG_PTR>(this));
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    thread = nullptr;
  }
};
