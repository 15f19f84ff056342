// Reading back what the stand-in game drew: its PNG screenshots, decoded
// with the system's imaging component (link windowscodecs and ole32).
#pragma once
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

// Decodes a PNG with the system's imaging component into RGBA rows.
inline bool decode_png(const std::wstring& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* converted = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory, (void**)&factory)) &&
            SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) &&
            SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame, &converted)) &&
            SUCCEEDED(converted->GetSize(width, height));
  if (ok) {
    rgba->resize(size_t(*width) * *height * 4);
    ok = SUCCEEDED(converted->CopyPixels(nullptr, *width * 4, UINT(rgba->size()), rgba->data()));
  }
  if (converted) converted->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  return ok;
}
