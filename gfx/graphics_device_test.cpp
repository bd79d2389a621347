/*
 * Runs GraphicsDevice against a Direct3D seam, the global direct3DSeam, that logs calls and fails
 * chosen steps on request. Each test first makes a DeviceSeam, which resets that global and
 * collects message boxes. Where releases are checked, the device lives in an inner scope, so that
 * its destructor has run before the log is read.
 */
#include "gfx/graphics_device.h"

#include <gtest/gtest.h>

#include "platform/message_box.h"

namespace {

// Resets the seam, and records message boxes, for one test.
struct DeviceSeam {
  DeviceSeam() {
    direct3DSeam = {};
    // Captures this, so the destructor has to remove the observer before the two vectors are gone.
    messageBoxObserver = [this](const std::string& text, const std::string& caption, unsigned style) {
      boxes.push_back(caption + ": " + text);
      styles.push_back(style);
    };
  }
  ~DeviceSeam() {
    direct3DSeam = {};
    messageBoxObserver = nullptr;
  }
  std::vector<std::string> boxes;
  std::vector<unsigned> styles;
};

}  // namespace

TEST(GraphicsDevice, ChoiceSelectsTheDeviceType) {
  struct Case { int choice; D3DDEVTYPE type; };
  // The last four choices are neither 1 nor 2 and fall back to hardware, the negative one
  // included.
  for (Case c : {Case{1, D3DDEVTYPE_REF}, Case{2, D3DDEVTYPE_SW}, Case{0, D3DDEVTYPE_HAL}, Case{-48, D3DDEVTYPE_HAL},
                 Case{7, D3DDEVTYPE_HAL}, Case{72, D3DDEVTYPE_HAL}}) {
    DeviceSeam seam;
    {
      GraphicsDevice graphics;
      EXPECT_EQ(graphics.create(GetDesktopWindow(), c.choice), 0);
      ASSERT_NE(graphics.device, nullptr);
      EXPECT_EQ(graphics.deviceType, c.type);
      EXPECT_EQ(graphics.device->deviceType, c.type);
      EXPECT_EQ(graphics.presentParams.BackBufferWidth, 640u);
      EXPECT_EQ(graphics.presentParams.BackBufferHeight, 480u);
      EXPECT_EQ(graphics.presentParams.SwapEffect, 1u);
      EXPECT_EQ(graphics.presentParams.Windowed, 1);
      EXPECT_EQ(graphics.presentParams.EnableAutoDepthStencil, 0);
    }
    // The capabilities are asked of type 1, hardware, for every choice, while CreateDevice gets
    // the chosen type.
    EXPECT_EQ(direct3DSeam.calls,
              (std::vector<std::string>{"Direct3DCreate9 32", "GetAdapterDisplayMode 0", "GetDeviceCaps 0 1",
                                        "CreateDevice 0 " + std::to_string(c.type) + " 32", "Release device",
                                        "Release d3d"}));
    EXPECT_TRUE(seam.boxes.empty());
  }
}

TEST(GraphicsDevice, FailuresShowTheirBoxesInOrder) {
  struct Case {
    const char* what;
    // Which steps are made to fail. Only a failed capability query lets create go on, so the last
    // case fails twice and shows two boxes.
    bool create, displayMode, caps, device;
    int choice;
    int result;
    std::vector<std::string> boxes;
    bool hasDevice;
  };
  const Case cases[] = {
      {"no interface", true, false, false, false, 0, -1, {}, false},
      {"no display mode", false, true, false, false, 0, -2, {"init: err getadapter"}, false},
      {"no hardware caps", false, false, true, false, 0, 0, {"init: no HAL"}, true},
      {"no hardware caps, reference chosen", false, false, true, false, 1, 0, {"init: no HAL"}, true},
      {"no device", false, false, false, true, 2, -2, {"init: create dev"}, false},
      {"no caps and no device", false, false, true, true, 0, -2, {"init: no HAL", "init: create dev"}, false},
  };
  for (const Case& c : cases) {
    DeviceSeam seam;
    direct3DSeam.failCreate = c.create;
    direct3DSeam.failDisplayMode = c.displayMode;
    direct3DSeam.failDeviceCaps = c.caps;
    direct3DSeam.failCreateDevice = c.device;
    {
      GraphicsDevice graphics;
      EXPECT_EQ(graphics.create(GetDesktopWindow(), c.choice), c.result) << c.what;
      EXPECT_EQ(graphics.device != nullptr, c.hasDevice) << c.what;
      if (c.hasDevice) {
        EXPECT_EQ(graphics.device->deviceType, deviceTypeOf(c.choice)) << c.what;
      }
    }
    EXPECT_EQ(seam.boxes, c.boxes) << c.what;
    for (unsigned style : seam.styles) EXPECT_EQ(style, 0x10030u) << c.what;
    // Whatever was made is released once, at the end.
    int interfaces = 0, releases = 0;
    for (const std::string& call : direct3DSeam.calls) {
      interfaces += call == "Release d3d";
      // A prefix test, so the interface's own release is counted here as well: 0 without an
      // interface, 1 without a device, 2 after a full start.
      releases += call.rfind("Release", 0) == 0;
    }
    EXPECT_EQ(interfaces, c.create ? 0 : 1) << c.what;
    EXPECT_EQ(releases, (c.create ? 0 : 1) + (c.hasDevice ? 1 : 0)) << c.what;
  }
}

TEST(GraphicsDevice, DestructionReleasesTheSlotTextureFirst) {
  DeviceSeam seam;
  {
    GraphicsDevice graphics;
    ASSERT_EQ(graphics.create(GetDesktopWindow(), 0), 0);
    graphics.texture = new IDirect3DTexture9;
    // Forgets the calls of create, so that only the releases remain to compare.
    direct3DSeam.calls.clear();
  }
  EXPECT_EQ(direct3DSeam.calls, (std::vector<std::string>{"Release texture", "Release device", "Release d3d"}));
  direct3DSeam.calls.clear();
  { GraphicsDevice nothing; }
  // Without create all three pointers are null and nothing is released.
  EXPECT_TRUE(direct3DSeam.calls.empty());
}

TEST(GraphicsDevice, StartsOnceEvenAfterAFailure) {
  DeviceSeam seam;
  GraphicsDevice graphics;
  bool started = false;
  direct3DSeam.failCreateDevice = true;
  startGraphicsDevice(graphics, started, 0);
  // From here a start would succeed, so the null device below shows that started, set by the
  // failed attempt, holds the second call back.
  direct3DSeam.failCreateDevice = false;
  startGraphicsDevice(graphics, started, 1);
  EXPECT_EQ(seam.boxes, std::vector<std::string>{"init: create dev"});
  EXPECT_EQ(graphics.device, nullptr);
  int creates = 0;
  // Counts attempts by name prefix, leaving out the version number that follows it in the log.
  for (const std::string& call : direct3DSeam.calls) creates += call.rfind("Direct3DCreate9", 0) == 0;
  EXPECT_EQ(creates, 1);
}
