/*
 * Fakes the Direct3D 9 calls: each method logs itself in the shared direct3DSeam, then fails if
 * its flag there is set or hands back a fixed answer or a new heap object. Logging comes before
 * the flag check, so a refused call still appears in the order a test reads.
 */
#include "platform/d3d9.h"

Direct3DSeam direct3DSeam;

namespace {

void record(std::string call) { direct3DSeam.calls.push_back(std::move(call)); }

// Stands for the desktop window; never dereferenced.
int desktopWindow;

}  // namespace

ULONG IDirect3DDevice9::Release() {
  record("Release device");
  // No reference count is kept: the first Release frees the object, so it must be the last use of
  // the pointer.
  delete this;
  return 0;
}

ULONG IDirect3DTexture9::Release() {
  record("Release texture");
  delete this;
  return 0;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  record("GetAdapterDisplayMode " + std::to_string(adapter));
  if (direct3DSeam.failDisplayMode) return D3DERR_NOTAVAILABLE;
  *mode = {1920, 1080, 60, D3DFMT_A8R8G8B8};
  return D3D_OK;
}

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  record("GetDeviceCaps " + std::to_string(adapter) + " " + std::to_string(type));
  if (direct3DSeam.failDeviceCaps) return D3DERR_NOTAVAILABLE;
  *caps = {type, adapter, 16384, 16384};
  return D3D_OK;
}

HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND /*focusWindow*/, std::uint32_t behaviorFlags,
                                 D3DPRESENT_PARAMETERS* /*presentParams*/, IDirect3DDevice9** device) {
  // The reference device on adapter 0 with software vertex processing (0x20) logs "CreateDevice 0
  // 2 32".
  record("CreateDevice " + std::to_string(adapter) + " " + std::to_string(type) + " " + std::to_string(behaviorFlags));
  // A refused call leaves *device as the caller set it.
  if (direct3DSeam.failCreateDevice) return D3DERR_NOTAVAILABLE;
  *device = new IDirect3DDevice9{type};
  return D3D_OK;
}

ULONG IDirect3D9::Release() {
  record("Release d3d");
  delete this;
  return 0;
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  record("Direct3DCreate9 " + std::to_string(sdkVersion));
  if (direct3DSeam.failCreate) return nullptr;
  return new IDirect3D9;
}

HWND GetDesktopWindow() { return &desktopWindow; }
