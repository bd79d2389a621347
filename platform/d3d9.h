#pragma once
// Stand-in for the few Direct3D 9 calls the program makes. Nothing is ever drawn: the device only
// has to exist for the texture service to accept it, so on this platform it always starts.
// Tests make any call fail and read the order of the calls through the seam at the end.

#include <cstdint>
#include <string>
#include <vector>


using HRESULT = std::int32_t;
using HWND = void*;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr std::uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;

enum D3DDEVTYPE : std::uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

// Formats are their FourCC codes read as little-endian numbers.
enum D3DFORMAT : std::uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_DXT1 = 0x31545844,
  D3DFMT_DXT3 = 0x33545844,
  D3DFMT_DXT5 = 0x35545844,
};

enum D3DSWAPEFFECT : std::uint32_t { D3DSWAPEFFECT_DISCARD = 1 };

struct D3DDISPLAYMODE {
  UINT Width = 0;
  UINT Height = 0;
  UINT RefreshRate = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
};

// Only the fields this program could care about; it reads none of them.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
  UINT AdapterOrdinal = 0;
  UINT MaxTextureWidth = 0;
  UINT MaxTextureHeight = 0;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth = 0;
  UINT BackBufferHeight = 0;
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
  UINT BackBufferCount = 0;
  std::uint32_t MultiSampleType = 0;  // D3DMULTISAMPLE_NONE
  std::uint32_t MultiSampleQuality = 0;
  std::uint32_t SwapEffect = 0;
  HWND hDeviceWindow = nullptr;
  std::int32_t Windowed = 0;
  std::int32_t EnableAutoDepthStencil = 0;
  D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  std::uint32_t Flags = 0;
  UINT FullScreen_RefreshRateInHz = 0;
  UINT PresentationInterval = 0;  // D3DPRESENT_INTERVAL_DEFAULT
};

struct IDirect3DDevice9 {
  D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
  ULONG Release();
};

// One mip level of a texture: S3TC blocks, rows of blocks top first.
struct TextureLevel {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint8_t> blocks;
};

struct IDirect3DTexture9 {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::vector<TextureLevel> levels;  // largest first
  ULONG Release();
};

struct IDirect3D9 {
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, std::uint32_t behaviorFlags,
                       D3DPRESENT_PARAMETERS* presentParams, IDirect3DDevice9** device);
  ULONG Release();
};

IDirect3D9* Direct3DCreate9(UINT sdkVersion);
HWND GetDesktopWindow();

// The seam: calls to fail, and what was called, in order ("Direct3DCreate9", "CreateDevice 2",
// "Release device", ...), for the tests of the device's life.
struct Direct3DSeam {
  bool failCreate = false;
  bool failDisplayMode = false;
  bool failDeviceCaps = false;
  bool failCreateDevice = false;
  std::vector<std::string> calls;
};
extern Direct3DSeam direct3DSeam;
