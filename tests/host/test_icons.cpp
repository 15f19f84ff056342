// The icon table on a real Direct3D 11 device: the 36 built-in images from
// this program's resources into their slots, override files in the icons
// folder (converted to 32-bit BGRA whatever their depth), undecodable
// overrides, short tables and the once-only build.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <wincodec.h>
#include <string>
#include <vector>

#include "combat/combat_context.h"
#include "host/icons.h"
#include "host/main_state.h"

namespace {

// Builds the icon table on a fresh device for each test and judges the result by the textures
// behind the slots as well as by which slots are null. The fixture sets up a private folder and
// the fields of main_state before build() runs. Override files must be written before build(),
// because a table that exists is left as it is. The table's length follows from the bound that
// build() stores in the global combat context. read_texture() copies a slot's texture into
// CPU-readable memory, where bgra matches the byte order of one pixel.
struct bgra {
  uint8_t b, g, r, a;
};

// A PNG of width x height pixels in the given WIC format, each pixel the
// same bytes.
bool write_png(const std::wstring& path, const GUID& format, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& pixel) {
  // COM must already be initialised on this thread, which SetUp() does; otherwise the factory
  // cannot be created.
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  // The && chain stops at the first failure, so no step uses an interface that was not created,
  // and the pointers after it stay null for the releases below.
  bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(width, height));
  // SetPixelFormat writes back the format the encoder settled on, which may be a near one.
  // Comparing it with the request makes sure the file really has the depth under test.
  WICPixelFormatGUID chosen = format;
  ok = ok && SUCCEEDED(frame->SetPixelFormat(&chosen)) && IsEqualGUID(chosen, format);
  if (ok) {
    // Rows are packed without padding: 5 pixels of 3 bytes give a stride of 15.
    uint32_t stride = width * (uint32_t)pixel.size();
    std::vector<uint8_t> rows;
    for (uint32_t i = 0; i < width * height; i++) rows.insert(rows.end(), pixel.begin(), pixel.end());
    // The frame has to be committed before the encoder, or the file is not complete.
    ok = SUCCEEDED(frame->WritePixels(height, stride, (UINT)rows.size(), rows.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  if (frame) frame->Release();
  if (encoder) encoder->Release();
  if (stream) stream->Release();
  factory->Release();
  return ok;
}

// Each test gets a new fixture object, so m starts zeroed and icon_table null. The folder and the
// device live from SetUp() to TearDown().
class icon_table : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION,
                                   &device, nullptr, &context);
    // WARP is the software rasteriser, so the tests also run where no hardware device can be had.
    if (FAILED(hr))
      hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 1, D3D11_SDK_VERSION, &device,
                             nullptr, &context);
    // A fatal failure here skips the test body, but TearDown() still runs, which is why it checks
    // context and device for null.
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    static int number = 0;
    // The process id keeps parallel runs apart and the counter keeps the tests of one run apart,
    // giving names such as icons_run_1234_2.
    folder = std::wstring(cwd) + L"\\icons_run_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(++number);
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\icons").c_str(), nullptr);
    wcscpy(addon_folder, folder.c_str());
    // m holds a pointer to the fixture's own buffer, so that buffer must live as long as m is
    // used.
    m.addon_folder = addon_folder;
    m.device = device;
    m.icon_table = nullptr;
    // The built-in images are looked up in the test program itself, so they have to be linked into
    // it as resources.
    icon_resource_module = GetModuleHandleW(nullptr);
  }
  void TearDown() override {
    // RemoveDirectoryW removes only empty folders, so overrides must use names from
    // icon_definitions to be cleaned up. Deleting a name that was never written just fails without
    // effect.
    for (const icon_definition& icon : icon_definitions)
      DeleteFileW((folder + L"\\icons\\" + icon.name + L".png").c_str());
    RemoveDirectoryW((folder + L"\\icons").c_str());
    RemoveDirectoryW(folder.c_str());
    if (context) context->Release();
    if (device) device->Release();
  }
  void build(uint32_t bound) {
    // The bound is global and outlives the test, so it is set again before every build.
    g_combat_context.profession_bound = bound;
    build_icon_table(&m);
  }
  void** slots() { return static_cast<void**>(m.icon_table); }
  std::wstring override_path(const wchar_t* name) { return folder + L"\\icons\\" + name + L".png"; }

  // The texture behind a slot: its size and its first pixel.
  bool read_texture(void* view, uint32_t* width, uint32_t* height, bgra* first) {
    ID3D11ShaderResourceView* srv = static_cast<ID3D11ShaderResourceView*>(view);
    D3D11_SHADER_RESOURCE_VIEW_DESC view_desc;
    srv->GetDesc(&view_desc);
    EXPECT_EQ(view_desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Resource* resource = nullptr;
    // GetResource and QueryInterface each add a reference. The first is dropped at once and the
    // texture's own at the end.
    srv->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(IID_PPV_ARGS(&texture));
    resource->Release();
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    *width = desc.Width;
    *height = desc.Height;
    // The staging copy reuses the description because CopyResource needs equal size and format. A
    // staging texture may have no bind flags and must ask for CPU access.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    bool ok = SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging));
    if (ok) {
      context->CopyResource(staging, texture);
      D3D11_MAPPED_SUBRESOURCE mapped;
      // Map waits until the copy is done. Only the first pixel is read, so the row pitch does not
      // matter here.
      ok = SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
      if (ok) {
        *first = *static_cast<const bgra*>(mapped.pData);
        context->Unmap(staging, 0);
      }
      staging->Release();
    }
    texture->Release();
    return ok;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::wstring folder;
  wchar_t addon_folder[384] = {};
  main_state m = {};
};

TEST_F(icon_table, loads_the_built_in_images_into_their_slots) {
  // A bound of 72 gives 72 + 11 = 83 slots, numbered 0 to 82, the range both loops below rely on.
  build(72);
  ASSERT_NE(m.icon_table, nullptr);
  std::vector<bool> used(83, false);
  for (const icon_definition& icon : icon_definitions) {
    used[icon.slot] = true;
    ASSERT_NE(slots()[icon.slot], nullptr) << "slot " << icon.slot;
  }
  // Slots that no definition names must stay null, so an image stored under a wrong index shows up
  // here.
  for (uint32_t s = 0; s < 83; s++)
    if (!used[s]) {
      EXPECT_EQ(slots()[s], nullptr) << "slot " << s;
    }
  EXPECT_TRUE(!used[0] && !used[10]);
  uint32_t w = 0, h = 0;
  bgra pixel;
  ASSERT_TRUE(read_texture(slots()[37], &w, &h, &pixel));
  EXPECT_EQ(w, 12u);
  EXPECT_EQ(h, 12u);
  // built once: later frames with another bound leave it as it is
  void* table = m.icon_table;
  // A bound of 80 would need 91 slots; the unchanged pointer shows that no second table was made.
  build(80);
  EXPECT_EQ(m.icon_table, table);
}

TEST_F(icon_table, override_files_replace_built_in_images_whatever_their_depth) {
  // 24-bit colour (blue, green, red bytes) and 8-bit grey, odd sizes
  ASSERT_TRUE(write_png(override_path(L"e101"), GUID_WICPixelFormat24bppBGR, 5, 7, {30, 20, 10}));
  ASSERT_TRUE(write_png(override_path(L"003"), GUID_WICPixelFormat8bppGray, 3, 2, {200}));
  // The colour values must come back as they were written: multiplied by the alpha of 128, the red
  // 3 would drop to about half.
  ASSERT_TRUE(write_png(override_path(L"009"), GUID_WICPixelFormat32bppBGRA, 4, 4, {1, 2, 3, 128}));
  build(72);
  uint32_t w, h;
  bgra pixel;
  ASSERT_TRUE(read_texture(slots()[37], &w, &h, &pixel));
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 7u);
  // A source without alpha becomes opaque. The bytes 30, 20, 10 keep their order and gain a fourth
  // of 255.
  EXPECT_TRUE(pixel.b == 30 && pixel.g == 20 && pixel.r == 10 && pixel.a == 255)
      << (int)pixel.b << " " << (int)pixel.g << " " << (int)pixel.r << " " << (int)pixel.a;
  ASSERT_TRUE(read_texture(slots()[3], &w, &h, &pixel));
  EXPECT_EQ(w, 3u);
  // Grey 200 is spread to blue, green and red alike.
  EXPECT_TRUE(pixel.b == 200 && pixel.g == 200 && pixel.r == 200 && pixel.a == 255);
  ASSERT_TRUE(read_texture(slots()[9], &w, &h, &pixel));
  EXPECT_TRUE(pixel.b == 1 && pixel.g == 2 && pixel.r == 3 && pixel.a == 128);
  // the others still come from the resources
  ASSERT_TRUE(read_texture(slots()[1], &w, &h, &pixel));
  EXPECT_EQ(w, 12u);
}

TEST_F(icon_table, an_undecodable_override_leaves_its_slot_empty) {
  HANDLE file = CreateFileW(override_path(L"002").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done;
  // 13 is the length of the text without its terminator.
  WriteFile(file, "not a picture", 13, &done, nullptr);
  CloseHandle(file);
  // an image too large for the pixel buffer (1 MB) is not loaded either
  ASSERT_TRUE(write_png(override_path(L"004"), GUID_WICPixelFormat24bppBGR, 600, 600, {1, 1, 1}));
  build(72);
  EXPECT_EQ(slots()[2], nullptr);  // the built-in image of that name is not tried
  EXPECT_EQ(slots()[4], nullptr);
  // One bad file does not stop the build: the slot beside it is still filled.
  EXPECT_NE(slots()[1], nullptr);
  // no file and no built-in image: nothing
  void* slot = nullptr;
  EXPECT_EQ(load_icon_texture(&m, 0, &slot, L"none"), 0);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(icon_table, a_short_table_skips_the_slots_beyond_it_and_a_zero_bound_makes_none) {
  build(0);
  EXPECT_EQ(m.icon_table, nullptr);
  // The first call left icon_table null, so this one still builds.
  build(60);
  ASSERT_NE(m.icon_table, nullptr);
  for (const icon_definition& icon : icon_definitions) {
    // Slots from 71 up lie outside this table and must not even be read.
    if (icon.slot < 71) {
      EXPECT_NE(slots()[icon.slot], nullptr) << icon.slot;
    }
  }
  // 71 slots: elites 61 and above have no room
  EXPECT_EQ(g_combat_context.profession_bound + 11, 71u);
}

}  // namespace
