// The brand mark as the windows draw it: pictures shipped at each size and scale, decoded by
// GTK's own PNG loader, with no SVG renderer loaded into the process.

#include "workspace/gtk/brand_mark.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "test_environment.h"

namespace quorvel::workspace {
namespace {

class BrandMarkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::startGtk(); }
  void SetUp() override { QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay()); }
};

// Straight (not premultiplied) RGBA of one pixel.
struct Pixel {
  int r, g, b, a;
};

Pixel pixelAt(const Glib::RefPtr<Gdk::Texture>& texture, int x, int y) {
  const int width = texture->get_width();
  std::vector<std::uint8_t> data(static_cast<size_t>(width * texture->get_height() * 4));
  // Cairo's ARGB32: B, G, R, A in memory on little-endian machines, premultiplied.
  gdk_texture_download(texture->gobj(), data.data(), static_cast<gsize>(width) * 4);
  const std::uint8_t* p = &data[static_cast<size_t>((y * width + x) * 4)];
  if (p[3] == 0) return {0, 0, 0, 0};
  return {p[2] * 255 / p[3], p[1] * 255 / p[3], p[0] * 255 / p[3], p[3]};
}

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

TEST_F(BrandMarkTest, ShipsEverySizeTheWindowsDrawAtOneAndTwoTimesScale) {
  struct Case {
    int points;
    int scale;
    int pixels;
  };
  // Navigation header, opening panel, protection panel, sign-in, shield; a 3x screen gets 2x.
  const Case cases[] = {{28, 1, 28}, {28, 2, 56},  {52, 1, 52},  {52, 2, 104},
                        {76, 1, 76}, {76, 2, 152}, {80, 1, 80},  {80, 2, 160},
                        {84, 1, 84}, {84, 2, 168}, {52, 3, 104}, {84, 4, 168}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " pt at " + std::to_string(c.scale) + "x");
    const auto texture = brandMarkTexture(c.points, c.scale);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->get_width(), c.pixels);
    EXPECT_EQ(texture->get_height(), c.pixels);
    // The corner lies outside the rounded tile; the left edge's middle is on the navy tile.
    EXPECT_EQ(pixelAt(texture, 0, 0).a, 0);
    const Pixel tile = pixelAt(texture, c.pixels / 10, c.pixels / 2);
    EXPECT_EQ(tile.a, 255);
    EXPECT_NEAR(tile.r, 0x06, 2);
    EXPECT_NEAR(tile.g, 0x26, 2);
    EXPECT_NEAR(tile.b, 0x3f, 2);
  }
}

TEST_F(BrandMarkTest, ASizeThatIsNotShippedHasNoPicture) {
  for (int points : {0, -52, 40, 30}) {
    EXPECT_FALSE(brandMarkTexture(points, 1)) << points;
  }
}

TEST_F(BrandMarkTest, AnImageShowsThePictureForItsScaleAtItsSizeInPoints) {
  Gtk::Image image;
  showBrandMark(image, 52);
  EXPECT_EQ(image.get_pixel_size(), 52);
  const auto texture = std::dynamic_pointer_cast<Gdk::Texture>(image.get_paintable());
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->get_width(), 52 * image.get_scale_factor());
}

TEST_F(BrandMarkTest, DrawingTheMarkLoadsNoSvgRenderer) {
  Gtk::Window window;
  Gtk::Image image;
  showBrandMark(image, 76);
  window.set_child(image);
  window.present();
  ASSERT_TRUE(testing::iterateUntil([&] { return image.get_mapped(); }));
  testing::drainMainLoop();
  for (int points : {28, 52, 76, 80, 84}) ASSERT_TRUE(brandMarkTexture(points, 2));
  EXPECT_FALSE(mapped("/librsvg"));
  EXPECT_FALSE(mapped("/libpixbufloader-svg"));
  window.destroy();
}

}  // namespace
}  // namespace quorvel::workspace
