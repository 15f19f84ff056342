// The path of the built kestrix.dll, as the build wrote it into
// KX_KESTRIX_DLL (a Unix path: drive Z: is /).
#pragma once
#include <string>

#include "rig/child_process.h"

inline std::wstring kestrix_file() {
  std::wstring path = L"Z:" + widen_utf8(KX_KESTRIX_DLL);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}
