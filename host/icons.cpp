/*
 * Turns a fixed list of PNG pictures into Direct3D 11 shader resource views and keeps them in a
 * table that main_state holds. build_icon_table sizes the table from the combat context's
 * profession bound and makes one load attempt for each icon whose slot fits. A load takes its
 * bytes from a file in the add-on folder or, when that cannot be opened, from a module's embedded
 * resource. It then decodes them through WIC to 32-bit BGRA and uploads them with main_state's
 * device. The device therefore has to be in place before the table is built.
 */
#include "host/icons.h"

#include <windows.h>
#include <d3d11.h>
#include <wincodec.h>
#include <cstring>
#include <cwchar>

#include "combat/combat_context.h"
#include "foundation/memory.h"
#include "host/main_state.h"
#include "host/once_start.h"

// Module searched for the embedded pictures; while it is null, own_module is used.
void* icon_resource_module;

// Each row gives the file name without its extension, the resource id to fall back on and the
// table slot. The highest slot is 82 (e403), so every row fits only when the table has at least 83
// entries.
const icon_definition icon_definitions[icon_count] = {
    {L"001", 133, 1},  {L"e101", 144, 37}, {L"e102", 154, 72}, {L"e103", 163, 75},
    {L"002", 135, 2},  {L"e201", 145, 28}, {L"e202", 155, 71}, {L"e203", 164, 78},
    {L"003", 136, 3},  {L"e301", 146, 53}, {L"e302", 156, 67}, {L"e303", 165, 80},
    {L"004", 137, 4},  {L"e401", 147, 15}, {L"e402", 157, 65}, {L"e403", 166, 82},
    {L"005", 139, 5},  {L"e501", 148, 17}, {L"e502", 158, 68}, {L"e503", 167, 81},
    {L"006", 140, 6},  {L"e601", 149, 58}, {L"e602", 159, 66}, {L"e603", 168, 77},
    {L"007", 141, 7},  {L"e701", 151, 50}, {L"e702", 160, 69}, {L"e703", 169, 76},
    {L"008", 142, 8},  {L"e801", 152, 44}, {L"e802", 161, 70}, {L"e803", 170, 74},
    {L"009", 143, 9},  {L"e901", 153, 62}, {L"e902", 162, 73}, {L"e903", 171, 79},
};

namespace {

// Room for 512 x 512 pixels at 4 bytes each, exactly; a larger picture is not loaded.
constexpr uint32_t pixel_buffer_bytes = 1048576;

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Needs COM on the calling thread, so a first failure for that reason initializes it and tries
// again.
HRESULT make_factory(IWICImagingFactory** factory) {
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory));
  if (hr == CO_E_NOTINITIALIZED) {
    // stays for the life of the render thread
    CoInitialize(nullptr);
    hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(factory));
  }
  // a system without the second factory class still has the first
  if (FAILED(hr))
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(factory));
  return hr;
}

}  // namespace

// Does nothing while the profession bound is still 0 or once a table exists, so it can be called
// repeatedly until the bound is known.
void build_icon_table(main_state* m) {
  uint32_t bound = g_combat_context.profession_bound;
  if (m->icon_table || !bound) return;
  // With a bound of 71 the table has 82 entries, slots 0 to 81, and the icon for slot 82 is
  // skipped.
  uint32_t slots = bound + 11;
  void** table = static_cast<void**>(alloc_bytes(slots * sizeof(void*)));
  // Stored before the loads, and their results are ignored: an icon that fails here is not tried
  // again by a later call.
  m->icon_table = table;
  for (const icon_definition& icon : icon_definitions) {
    // an icon whose slot lies beyond the table is not loaded
    if (icon.slot >= slots) continue;
    load_icon_texture(m, icon.resource_id, &table[icon.slot], icon.name);
  }
}

// Returns 1 only when a view was stored in *slot; on any failure it returns 0 and leaves *slot as
// it was. The caller's slot then owns the view's reference.
int load_icon_texture(main_state* m, uint32_t resource_id, void** slot, const wchar_t* name) {
  wchar_t path[260];
  _snwprintf(path, 259, L"%ls\\icons\\%ls.png", m->addon_folder ? m->addon_folder : L"", name);
  // _snwprintf writes no terminator when the path is cut off at 259 characters.
  path[259] = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
  uint8_t* file_bytes = nullptr;
  const uint8_t* bytes = nullptr;
  DWORD size = 0;
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER length = {};
    GetFileSizeEx(file, &length);
    // A length of zero, or of 0x7FFFFFFF and above, counts as 0 and nothing is read.
    size = length.QuadPart > 0 && length.QuadPart < 0x7FFFFFFF ? (DWORD)length.QuadPart : 0;
    file_bytes = static_cast<uint8_t*>(alloc_bytes(size ? size : 1));
    DWORD read = 0;
    if (size && !ReadFile(file, file_bytes, size, &read, nullptr)) read = 0;
    // Only the bytes really read go to the decoder. A file that opens but yields nothing does not
    // fall back to the resource.
    size = read;
    bytes = file_bytes;
  } else {
    if (!resource_id) return 0;
    HMODULE module = static_cast<HMODULE>(icon_resource_module ? icon_resource_module : (void*)own_module);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resource_id), L"PNG");
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    // This memory belongs to the loaded module and must not be freed, which is why file_bytes is
    // kept apart from bytes.
    bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    size = resource ? SizeofResource(module, resource) : 0;
    if (!bytes || !size) return 0;
  }

  int stored = 0;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICComponentInfo* info = nullptr;
  IWICPixelFormatInfo* format_info = nullptr;
  IWICFormatConverter* converter = nullptr;
  // Runs once; each break leads to the shared cleanup below, where objects not yet created are
  // still null.
  do {
    if (FAILED(make_factory(&factory)) || !factory) break;
    if (FAILED(factory->CreateStream(&stream)) || !stream) break;
    // The stream reads from this memory without copying it, so the bytes must stay valid until the
    // stream and decoder are released.
    if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), size))) break;
    if (FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) || !decoder)
      break;
    if (FAILED(decoder->GetFrame(0, &frame)) || !frame) break;
    WICPixelFormatGUID format;
    if (FAILED(frame->GetPixelFormat(&format))) break;
    if (FAILED(factory->CreateComponentInfo(format, &info)) || !info) break;
    if (FAILED(info->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&format_info))) || !format_info)
      break;
    UINT bits = 0, width = 0, height = 0;
    if (FAILED(format_info->GetBitsPerPixel(&bits)) || FAILED(frame->GetSize(&width, &height))) break;
    // the texture wants blue, green, red, alpha, 4 bytes a pixel: any other
    // source format is converted first, so the copy never reads past a row
    IWICBitmapSource* source = frame;
    if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
      if (FAILED(factory->CreateFormatConverter(&converter)) || !converter) break;
      if (FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)))
        break;
      source = converter;
      bits = 32;
    }
    // Rounds a row up to whole bytes, in 64 bits so that width times bits cannot wrap: 64 pixels
    // of 32 bits give 256. Since the source is 32-bit by now, this equals the width * 4 passed as
    // the texture's row pitch.
    uint64_t stride = ((uint64_t)width * bits + 7) / 8;
    if (!width || !height || stride * height > pixel_buffer_bytes) break;
    uint8_t* pixels = static_cast<uint8_t*>(alloc_bytes(pixel_buffer_bytes));
    if (SUCCEEDED(source->CopyPixels(nullptr, (UINT)stride, pixel_buffer_bytes, pixels)) && m->device) {
      D3D11_TEXTURE2D_DESC desc = {};
      desc.Width = width;
      desc.Height = height;
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_DYNAMIC;
      desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
      D3D11_SUBRESOURCE_DATA data = {pixels, width * 4, 0};
      ID3D11Device* device = static_cast<ID3D11Device*>(m->device);
      ID3D11Texture2D* texture = nullptr;
      if (SUCCEEDED(device->CreateTexture2D(&desc, &data, &texture)) && texture) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view_desc = {};
        view_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        view_desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view_desc.Texture2D.MostDetailedMip = 0;
        view_desc.Texture2D.MipLevels = 1;
        ID3D11ShaderResourceView* view = nullptr;
        if (SUCCEEDED(device->CreateShaderResourceView(texture, &view_desc, &view)) && view) {
          *slot = view;
          stored = 1;
        }
        // The view holds its own reference to the texture, so this one can go.
        texture->Release();
      }
    }
    // CreateTexture2D has copied the initial data, so the pixels are no longer needed.
    free_bytes(pixels);
  } while (0);
  release(converter);
  release(format_info);
  release(info);
  release(frame);
  release(decoder);
  release(stream);
  release(factory);
  // Comes after the releases because the stream still pointed into file_bytes until then.
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    free_bytes(file_bytes);
  }
  return stored;
}
