// The export table of the built library, read from its file: every entry of
// both system libraries, the program's own entries and the loader entries,
// each under its fixed ordinal; and no import of the libraries it stands in
// for (named d3d11.dll, it would import itself).
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/build_info.h"
#include "kestrix_file.h"

namespace {

// Parses the built library as raw file bytes and compares its export and import directories with
// fixed lists. image_file loads the file and turns relative addresses into file positions; load()
// must succeed before its other methods are used. The expected ordinals come from the lists below:
// leading_entries count from 1 in their written order, and the remaining names are merged, sorted
// by byte value and numbered on from 20. Renaming, adding or removing an entry can therefore shift
// the ordinals of those sorted after it.
const char* const d3d11_entries[] = {
    "D3D11CoreCreateDevice", "D3D11CreateDevice", "D3D11CreateDeviceAndSwapChain", "D3D11CoreCreateLayeredDevice",
    "D3D11CoreGetLayeredDeviceSize", "D3D11CoreRegisterLayers", "D3D11CreateDeviceForD3D12", "D3D11On12CreateDevice",
    "CreateDirect3D11DeviceFromDXGIDevice", "CreateDirect3D11SurfaceFromDXGISurface", "EnableFeatureLevelUpgrade",
    "OpenAdapter10", "OpenAdapter10_2", "D3DKMTCloseAdapter", "D3DKMTCreateAllocation", "D3DKMTCreateContext",
    "D3DKMTCreateDevice", "D3DKMTCreateSynchronizationObject", "D3DKMTDestroyAllocation", "D3DKMTDestroyContext",
    "D3DKMTDestroyDevice", "D3DKMTDestroySynchronizationObject", "D3DKMTEscape",
    "D3DKMTGetContextSchedulingPriority", "D3DKMTGetDeviceState", "D3DKMTGetDisplayModeList",
    "D3DKMTGetMultisampleMethodList", "D3DKMTGetRuntimeData", "D3DKMTGetSharedPrimaryHandle", "D3DKMTLock",
    "D3DKMTOpenAdapterFromHdc", "D3DKMTOpenResource", "D3DKMTPresent", "D3DKMTQueryAdapterInfo",
    "D3DKMTQueryAllocationResidency", "D3DKMTQueryResourceInfo", "D3DKMTRender", "D3DKMTSetAllocationPriority",
    "D3DKMTSetContextSchedulingPriority", "D3DKMTSetDisplayMode", "D3DKMTSetDisplayPrivateDriverFormat",
    "D3DKMTSetGammaRamp", "D3DKMTSetVidPnSourceOwner", "D3DKMTSignalSynchronizationObject", "D3DKMTUnlock",
    "D3DKMTWaitForSynchronizationObject", "D3DKMTWaitForVerticalBlankEvent", "D3DPerformance_BeginEvent",
    "D3DPerformance_EndEvent", "D3DPerformance_GetStatus", "D3DPerformance_SetMarker"};
// CreateDXGIFactory and CreateDXGIFactory1 also stand in leading_entries, where they get their
// ordinals; the merge leaves them out of the sorted part.
const char* const dxgi_entries[] = {
    "CreateDXGIFactory", "CreateDXGIFactory1", "CreateDXGIFactory2", "DXGID3D10CreateDevice",
    "DXGID3D10CreateLayeredDevice", "DXGID3D10GetLayeredDeviceSize", "DXGID3D10RegisterLayers",
    "DXGIDeclareAdapterRemovalSupport", "DXGIDisableVBlankVirtualization", "DXGIDumpJournal",
    "DXGIGetDebugInterface1", "DXGIReportAdapterConfiguration", "ApplyCompatResolutionQuirking", "CompatString",
    "CompatValue", "SetAppCompatStringPointer", "UpdateHMDEmulationStatus", "PIXBeginCapture", "PIXEndCapture",
    "PIXGetCaptureState"};
// ordinals 1 to 19
const char* const leading_entries[] = {"CreateDXGIFactory1", "CreateDXGIFactory", "D3D11CoreCreateDevice",
                                       "D3D11CreateDevice", "D3D11CreateDeviceAndSwapChain", "addextension2",
                                       "c_closeandupdate", "c_exceptionerrormsg", "e0", "e10", "e3", "e4", "e5",
                                       "e6", "e7", "e8", "e9", "listextension", "removeextension2"};
// These names join the sorted part, so their order here has no effect.
const char* const loader_entries[] = {"GetAddonDef", "kestrix_identifier_export", "vyraddon_get_description",
                                      "vyraddon_load", "vyraddon_unload"};

// Holds a file as it lies on disk, not as the loader maps it, so each relative address must pass
// through at() before it is read.
struct image_file {
  std::vector<uint8_t> bytes;
  // Points into bytes, so bytes must not be resized after load(), and a copy of the object would
  // still point into the first one's buffer.
  const IMAGE_NT_HEADERS64* nt = nullptr;

  // Returns 0 when the file cannot be opened, is read short, holds fewer than 1024 bytes or lacks
  // the NT signature. Callers assert on the result because nt is unusable otherwise.
  int load() {
    HANDLE h = CreateFileW(kestrix_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    bytes.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    ReadFile(h, bytes.data(), (DWORD)bytes.size(), &got, nullptr);
    CloseHandle(h);
    if (got != bytes.size() || got < 0x400) return 0;
    // The DOS header at the start of the file gives the offset of the NT headers in e_lfanew.
    nt = (const IMAGE_NT_HEADERS64*)(bytes.data() + ((const IMAGE_DOS_HEADER*)bytes.data())->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE;
  }
  // the section that holds a relative address
  const IMAGE_SECTION_HEADER* section_of(uint32_t rva) const {
    auto section = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, section++)
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize) return section;
    return nullptr;
  }
  // file bytes at a relative address
  const uint8_t* at(uint32_t rva) const {
    auto section = section_of(rva);
    // The distance from the section's start is the same in memory and on disk; only the base
    // differs. With a section at 0x1000 stored at file offset 0x400, address 0x1234 is found at
    // 0x634. An address in no section, such as one in the headers, gives null.
    return section ? bytes.data() + section->PointerToRawData + (rva - section->VirtualAddress) : nullptr;
  }
};

TEST(proxy_exports, every_entry_has_its_fixed_ordinal) {
  image_file image;
  ASSERT_TRUE(image.load());
  const IMAGE_DATA_DIRECTORY& directory = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto exports = (const IMAGE_EXPORT_DIRECTORY*)image.at(directory.VirtualAddress);
  // An absent directory has address 0, which lies in no section, so it fails here instead of being
  // read through.
  ASSERT_NE(nullptr, exports);
  // Names and name ordinals run in parallel: entry i of one belongs to entry i of the other. The
  // ordinal value is in turn an index into the function table.
  auto names = (const uint32_t*)image.at(exports->AddressOfNames);
  auto ordinals = (const uint16_t*)image.at(exports->AddressOfNameOrdinals);
  auto functions = (const uint32_t*)image.at(exports->AddressOfFunctions);

  std::map<std::string, uint32_t> found;  // name -> ordinal
  for (uint32_t i = 0; i < exports->NumberOfNames; i++) {
    // The stored values count from zero and Base turns them into public ordinals: with a base of
    // 1, index 19 is ordinal 20.
    uint32_t ordinal = exports->Base + ordinals[i];
    std::string name = (const char*)image.at(names[i]);
    found[name] = ordinal;
    // a real entry in code, not a forward to another library by name
    uint32_t rva = functions[ordinals[i]];
    // In the PE format, a function address inside the export directory itself points to a
    // forwarder string such as "OTHER.Name" instead of code.
    EXPECT_FALSE(rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size) << name;
    auto section = image.section_of(rva);
    ASSERT_NE(nullptr, section) << name;
    // An exported variable would pass the checks above, but its section is not executable.
    EXPECT_TRUE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE) << name;
  }

  std::map<std::string, uint32_t> expected;
  uint32_t ordinal = 1;
  // ordinal is left at 20 after the 19 leading names, and the sorted names below carry on from
  // there.
  for (const char* name : leading_entries) expected[name] = ordinal++;
  std::vector<std::string> rest(std::begin(loader_entries), std::end(loader_entries));
  for (const char* name : d3d11_entries)
    if (!expected.count(name)) rest.push_back(name);
  for (const char* name : dxgi_entries)
    if (!expected.count(name)) rest.push_back(name);
  // 5 loader names, 48 of the 51 D3D11 names and 18 of the 20 DXGI names make 71; the five left
  // out already have leading ordinals.
  ASSERT_EQ(71u, rest.size());
  // strcmp compares bytes, so case counts. Without regard to case, the two CreateDirect3D11 names
  // would come before CreateDXGIFactory2 and move it from 23 to 25.
  std::sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string& name : rest) expected[name] = ordinal++;

  EXPECT_EQ(90u, expected.size());
  EXPECT_EQ(90u, exports->NumberOfNames);
  // As many functions as names means that the table has no gaps and no entries exported by ordinal
  // alone.
  EXPECT_EQ(90u, exports->NumberOfFunctions);
  for (const auto& [name, want] : expected) {
    auto it = found.find(name);
    // A missing name is recorded without ending the test, so one run reports every wrong entry.
    if (it == found.end()) ADD_FAILURE() << "no export " << name;
    else EXPECT_EQ(want, it->second) << name;
  }
  // byte order puts capitals first: the DXGI factory entries before the others
  EXPECT_EQ(20u, expected["ApplyCompatResolutionQuirking"]);
  EXPECT_EQ(23u, expected["CreateDXGIFactory2"]);
  EXPECT_EQ(90u, expected["vyraddon_unload"]);
}

TEST(proxy_exports, no_import_of_the_libraries_it_stands_in_for) {
  image_file image;
  ASSERT_TRUE(image.load());
  const IMAGE_DATA_DIRECTORY& directory = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto import = (const IMAGE_IMPORT_DESCRIPTOR*)image.at(directory.VirtualAddress);
  // The walk below reads the first descriptor straight away, so a missing import directory has to
  // end the test here.
  ASSERT_NE(nullptr, import);
  int count = 0;
  // The descriptors have no count; one with a zero Name ends the array.
  for (; import->Name; import++, count++) {
    std::string name = (const char*)image.at(import->Name);
    // Windows matches library names without regard to case, so "D3D11.dll" would count as well.
    EXPECT_NE(0, _stricmp(name.c_str(), "d3d11.dll"));
    EXPECT_NE(0, _stricmp(name.c_str(), "dxgi.dll"));
  }
  // Guards against passing on an empty table, where the comparisons above would never run.
  EXPECT_GT(count, 0);
}

}  // namespace

// The self-update compares the server's file date with the program's own
// version date: the library carries the version of its build, 1.2025.320.2107.
TEST(proxy_exports, the_library_carries_its_own_version_date) {
  // The remainder keeps the last eight decimal digits, the date: 2025 and 320 combine as 2025 *
  // 10000 + 320 = 20250320. Higher digits are left unchecked.
  EXPECT_EQ(get_file_version_number(kestrix_file().c_str()) % 100000000u, 20250320u);
}
