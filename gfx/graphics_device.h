#pragma once
// The one graphics device of a run, and the one texture slot through which a loaded texture
// passes from the texture service to its user.

#include "platform/d3d9.h"

class GraphicsDevice {
 public:
  virtual ~GraphicsDevice();

  // Starts the interface and the device for a "-v" choice (1: reference, 2: software, any
  // other: hardware): 0 with a device, -1 without an interface, -2 when the display mode or the
  // device creation failed. Failures are shown in "init" message boxes.
  int create(HWND focusWindow, int deviceChoice);

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS presentParams{};
  D3DDISPLAYMODE displayMode{};
  D3DDEVTYPE deviceType = static_cast<D3DDEVTYPE>(0);
  D3DCAPS9 caps{};
  // A texture here belongs to the slot: its user releases it and empties the slot, or leaves it
  // for the destructor.
  IDirect3DTexture9* texture = nullptr;
};

// The device type of a "-v" choice.
D3DDEVTYPE deviceTypeOf(int deviceChoice);

// The process's device, released at normal exit.
GraphicsDevice& theGraphicsDevice();

// Starts the process's device once; later calls, even after a failed start, do nothing.
void startGraphicsDevice(int deviceChoice);

// The same for a device of the caller's, whose start is noted in started.
void startGraphicsDevice(GraphicsDevice& graphics, bool& started, int deviceChoice);
