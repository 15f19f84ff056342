// The forwarding entries. This file holds nothing but the stubs, so that the
// assembler's section is the text section throughout.

// A forwarding entry: rax is free in every call (no argument lives in it), so
// the stub loads the entry into it and jumps; an unresolved entry goes on to
// raise_unresolved_forward as if the caller had called it.
#define KX_FORWARD(name, index)                                  \
  asm(".text\n"                                                  \
      ".globl " #name "\n"                                       \
      ".def " #name "; .scl 2; .type 32; .endef\n"               \
      ".p2align 4\n" #name ":\n"                                 \
      "  movq g_forward_table+16+8*" #index "(%rip), %rax\n"     \
      "  testq %rax, %rax\n"                                     \
      "  jz raise_unresolved_forward\n"                          \
      "  jmp *%rax\n");

// The second argument is the function's place in g_forward_table: index 3 reads the eight bytes at
// 16 + 8*3 = 40, as the entries begin 16 bytes into the table. A number must therefore change
// together with the table's order, or a caller lands in a function with other parameters. Indices
// 0 to 2, 51 and 52 have no stub here. Because the stub jumps and does not call, the return
// address and any stack arguments stay where the caller put them, and the real function returns
// straight to that caller, so no prototype is needed.
KX_FORWARD(D3D11CoreCreateLayeredDevice, 3)
KX_FORWARD(D3D11CoreGetLayeredDeviceSize, 4)
KX_FORWARD(D3D11CoreRegisterLayers, 5)
KX_FORWARD(D3D11CreateDeviceForD3D12, 6)
KX_FORWARD(D3D11On12CreateDevice, 7)
KX_FORWARD(CreateDirect3D11DeviceFromDXGIDevice, 8)
KX_FORWARD(CreateDirect3D11SurfaceFromDXGISurface, 9)
KX_FORWARD(EnableFeatureLevelUpgrade, 10)
KX_FORWARD(OpenAdapter10, 11)
KX_FORWARD(OpenAdapter10_2, 12)
KX_FORWARD(D3DKMTCloseAdapter, 13)
KX_FORWARD(D3DKMTCreateAllocation, 14)
KX_FORWARD(D3DKMTCreateContext, 15)
KX_FORWARD(D3DKMTCreateDevice, 16)
KX_FORWARD(D3DKMTCreateSynchronizationObject, 17)
KX_FORWARD(D3DKMTDestroyAllocation, 18)
KX_FORWARD(D3DKMTDestroyContext, 19)
KX_FORWARD(D3DKMTDestroyDevice, 20)
KX_FORWARD(D3DKMTDestroySynchronizationObject, 21)
KX_FORWARD(D3DKMTEscape, 22)
KX_FORWARD(D3DKMTGetContextSchedulingPriority, 23)
KX_FORWARD(D3DKMTGetDeviceState, 24)
KX_FORWARD(D3DKMTGetDisplayModeList, 25)
KX_FORWARD(D3DKMTGetMultisampleMethodList, 26)
KX_FORWARD(D3DKMTGetRuntimeData, 27)
KX_FORWARD(D3DKMTGetSharedPrimaryHandle, 28)
KX_FORWARD(D3DKMTLock, 29)
KX_FORWARD(D3DKMTOpenAdapterFromHdc, 30)
KX_FORWARD(D3DKMTOpenResource, 31)
KX_FORWARD(D3DKMTPresent, 32)
KX_FORWARD(D3DKMTQueryAdapterInfo, 33)
KX_FORWARD(D3DKMTQueryAllocationResidency, 34)
KX_FORWARD(D3DKMTQueryResourceInfo, 35)
KX_FORWARD(D3DKMTRender, 36)
KX_FORWARD(D3DKMTSetAllocationPriority, 37)
KX_FORWARD(D3DKMTSetContextSchedulingPriority, 38)
KX_FORWARD(D3DKMTSetDisplayMode, 39)
KX_FORWARD(D3DKMTSetDisplayPrivateDriverFormat, 40)
KX_FORWARD(D3DKMTSetGammaRamp, 41)
KX_FORWARD(D3DKMTSetVidPnSourceOwner, 42)
KX_FORWARD(D3DKMTSignalSynchronizationObject, 43)
KX_FORWARD(D3DKMTUnlock, 44)
KX_FORWARD(D3DKMTWaitForSynchronizationObject, 45)
KX_FORWARD(D3DKMTWaitForVerticalBlankEvent, 46)
KX_FORWARD(D3DPerformance_BeginEvent, 47)
KX_FORWARD(D3DPerformance_EndEvent, 48)
KX_FORWARD(D3DPerformance_GetStatus, 49)
KX_FORWARD(D3DPerformance_SetMarker, 50)
KX_FORWARD(CreateDXGIFactory2, 53)
KX_FORWARD(DXGID3D10CreateDevice, 54)
KX_FORWARD(DXGID3D10CreateLayeredDevice, 55)
KX_FORWARD(DXGID3D10GetLayeredDeviceSize, 56)
KX_FORWARD(DXGID3D10RegisterLayers, 57)
KX_FORWARD(DXGIDeclareAdapterRemovalSupport, 58)
KX_FORWARD(DXGIDisableVBlankVirtualization, 59)
KX_FORWARD(DXGIDumpJournal, 60)
KX_FORWARD(DXGIGetDebugInterface1, 61)
KX_FORWARD(DXGIReportAdapterConfiguration, 62)
KX_FORWARD(ApplyCompatResolutionQuirking, 63)
KX_FORWARD(CompatString, 64)
KX_FORWARD(CompatValue, 65)
KX_FORWARD(SetAppCompatStringPointer, 66)
KX_FORWARD(UpdateHMDEmulationStatus, 67)
KX_FORWARD(PIXBeginCapture, 68)
KX_FORWARD(PIXEndCapture, 69)
KX_FORWARD(PIXGetCaptureState, 70)
