/*
 * Starts Direct3D 9 in two steps, interface then device, and releases whatever was made when the
 * object goes. create stops at the first step it cannot do without and leaves earlier results in
 * the members for the destructor, while the startGraphicsDevice pair keeps a flag so that create
 * runs once.
 */
#include "gfx/graphics_device.h"

#include "platform/message_box.h"

namespace {

constexpr UINT kBackBufferWidth = 640;
constexpr UINT kBackBufferHeight = 480;

void showInitBox(const char* text) { MessageBoxA(nullptr, text, "init", kMessageBoxWarningStyle); }

}  // namespace

// Releases in the reverse order of creation, texture, device, interface; null members are skipped,
// so a partly started object can be destroyed too.
GraphicsDevice::~GraphicsDevice() {
  if (texture) {
    texture->Release();
    texture = nullptr;
  }
  if (device) {
    device->Release();
    device = nullptr;
  }
  if (d3d) {
    d3d->Release();
    d3d = nullptr;
  }
}

D3DDEVTYPE deviceTypeOf(int deviceChoice) {
  switch (deviceChoice) {
    case 1: return D3DDEVTYPE_REF;
    case 2: return D3DDEVTYPE_SW;
    default: return D3DDEVTYPE_HAL;
  }
}

int GraphicsDevice::create(HWND focusWindow, int deviceChoice) {
  D3DDEVTYPE chosen = deviceTypeOf(deviceChoice);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return -1;
  if (d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode) != D3D_OK) {
    showInitBox("err getadapter");
    return -2;
  }
  presentParams = {};
  presentParams.BackBufferWidth = kBackBufferWidth;
  presentParams.BackBufferHeight = kBackBufferHeight;
  // In windowed mode the unknown format means the current display format, so none has to be
  // chosen.
  presentParams.BackBufferFormat = D3DFMT_UNKNOWN;
  presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
  presentParams.Windowed = 1;
  presentParams.EnableAutoDepthStencil = 0;
  // The hardware capabilities are asked for whatever the choice; a failure is shown and the
  // chosen type is still tried.
  if (d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps) != D3D_OK) showInitBox("no HAL");
  deviceType = chosen;
  if (d3d->CreateDevice(D3DADAPTER_DEFAULT, deviceType, focusWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                        &presentParams, &device) != D3D_OK) {
    device = nullptr;
    showInitBox("create dev");
    return -2;
  }
  return 0;
}

GraphicsDevice& theGraphicsDevice() {
  static GraphicsDevice graphicsDevice;
  return graphicsDevice;
}

void startGraphicsDevice(GraphicsDevice& graphics, bool& started, int deviceChoice) {
  if (started) return;
  // Set before create, whose result is dropped, so a failed start is not tried again.
  started = true;
  graphics.create(GetDesktopWindow(), deviceChoice);
}

void startGraphicsDevice(int deviceChoice) {
  static bool deviceStarted = false;
  startGraphicsDevice(theGraphicsDevice(), deviceStarted, deviceChoice);
}
