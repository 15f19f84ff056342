// Proves that a Direct3D 11 device really works: clears a small render
// target to a colour and reads the pixel back.
#pragma once
#include <windows.h>
#include <d3d11.h>
#include <cstdint>

typedef HRESULT(WINAPI* create_device_function)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                                 const D3D_FEATURE_LEVEL*, UINT, UINT, ID3D11Device**,
                                                 D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

// Clears a 4x4 target to 0x40/0x80/0xC0 and returns the pixel read back as
// 0xAABBGGRR, or 0 when any step failed.
uint32_t clear_and_read_pixel(ID3D11Device* device, ID3D11DeviceContext* context);

// Creates a hardware device through create (adapter may be null: the driver
// type is then hardware, else unknown), checks it with a clear and a read
// back and releases it. Returns the HRESULT of the creation; *pixel gets the
// pixel read (0 when none).
HRESULT create_and_check_device(create_device_function create, IDXGIAdapter* adapter, uint32_t* pixel);
