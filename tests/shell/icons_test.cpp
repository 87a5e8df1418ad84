// The shipped icon files: the Windows icon's images in their fixed order, the
// bundle PNGs at the sizes their names promise, the small images opaque (the
// window icon is taken from them), and the page's avatar with transparency.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kConfig = KIV_SOURCE_DIR "/config/icons/";
const std::string kAvatar = KIV_SOURCE_DIR "/page/src/assets/avatar.png";

// A file that cannot be opened gives an empty string, which ico_images turns into an empty list.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// Gives back an image the caller owns, or null when the loader rejects the bytes, so callers
// assert on the result before using it.
Pixbuf decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size(), nullptr) &&
                   gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = fed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader only lends its pixbuf, so a reference must be taken before the loader is dropped.
  if (image)
    g_object_ref(image);
  g_object_unref(loader);
  return {image, &g_object_unref};
}

// The flags are not opposites: a single pixel of alpha 128 clears all_opaque yet leaves
// some_transparent false. The defaults describe an image without an alpha channel.
struct Alpha {
  bool all_opaque = true;
  bool some_transparent = false;
};

Alpha alpha_of(GdkPixbuf* image) {
  Alpha alpha;
  if (!gdk_pixbuf_get_has_alpha(image))
    return alpha;
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      // Rows may be padded, hence the stride; a pixel is four bytes with alpha last. With a stride
      // of 128, x = 2 and y = 1 read byte 128 + 8 + 3 = 139.
      const guchar a = pixels[y * stride + x * 4 + 3];
      alpha.all_opaque = alpha.all_opaque && a == 0xff;
      alpha.some_transparent = alpha.some_transparent || a == 0;
    }
  }
  return alpha;
}

// Reads a little-endian number of up to four bytes, highest byte first: 00 01 gives 256. The cast
// keeps bytes above 0x7f from sign-extending, and at() throws past the end.
std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

struct IcoImage {
  int size;  // from the directory entry; 0 stands for 256
  std::string png;
};

// Keeps the directory's order, and returns nothing if the six-byte header is short or is not an
// icon's. Entries are 16 bytes each, so entry 2 starts at 38, with its length at 46 and its offset
// at 50.
std::vector<IcoImage> ico_images(const std::string& ico) {
  std::vector<IcoImage> images;
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1)
    return images;
  for (std::uint32_t i = 0; i < le(ico, 4, 2); ++i) {
    const std::size_t entry = 6 + 16 * i;
    const auto size = le(ico, entry + 8, 4);
    const auto offset = le(ico, entry + 12, 4);
    const int side = static_cast<unsigned char>(ico.at(entry));
    images.push_back({side == 0 ? 256 : side, ico.substr(offset, size)});
  }
  return images;
}

TEST(Icons, TheWindowsIconHoldsSixPngImagesInItsOrder) {
  const auto images = ico_images(read_bytes(kConfig + "icon.ico"));
  std::vector<int> sides;
  for (const auto& image : images) {
    SCOPED_TRACE(image.size);
    // The signature's first byte is not a letter, so the name starts at index 1.
    EXPECT_EQ(image.png.substr(1, 3), "PNG") << "stored as PNG";
    Pixbuf pixbuf = decode_png(image.png);
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), image.size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), image.size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << "32-bit images";
    sides.push_back(image.size);
  }
  // Comparing whole vectors checks count and order together; 32 must come first because the
  // opacity check here and the bundle comparison below both take images.front().
  EXPECT_EQ(sides, (std::vector<int>{32, 16, 24, 48, 64, 256}));
  ASSERT_FALSE(images.empty());
  Pixbuf first = decode_png(images.front().png);
  ASSERT_TRUE(first);
  EXPECT_TRUE(alpha_of(first.get()).all_opaque) << "the window icon is opaque";
}

TEST(Icons, TheBundlePngsHaveTheirNamedSizes) {
  struct Case {
    std::string file;
    int side;
  };
  // The first element names Case so that the list's type can be deduced; the "@2x" file is 128
  // doubled, hence 256.
  for (const Case& c : {Case{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}}) {
    SCOPED_TRACE(c.file);
    Pixbuf image = decode_png(read_bytes(kConfig + c.file));
    ASSERT_TRUE(image);
    EXPECT_EQ(gdk_pixbuf_get_width(image.get()), c.side);
    EXPECT_EQ(gdk_pixbuf_get_height(image.get()), c.side);
  }
}

TEST(Icons, TheSmallBundlePngIsTheWindowIconsImage) {
  const auto images = ico_images(read_bytes(kConfig + "icon.ico"));
  ASSERT_FALSE(images.empty());
  Pixbuf from_ico = decode_png(images.front().png);
  Pixbuf from_png = decode_png(read_bytes(kConfig + "32x32.png"));
  ASSERT_TRUE(from_ico && from_png);
  // Compares decoded pixels, not file bytes, so the two PNGs may be compressed differently and
  // still match.
  const auto bytes = [](GdkPixbuf* p) {
    gsize length = 0;
    const guint8* data = gdk_pixbuf_read_pixels(p);
    length = gdk_pixbuf_get_byte_length(p);
    return std::string(reinterpret_cast<const char*>(data), length);
  };
  EXPECT_EQ(bytes(from_ico.get()), bytes(from_png.get()));
}

TEST(Icons, TheAvatarIs160SquareWithTransparency) {
  Pixbuf avatar = decode_png(read_bytes(kAvatar));
  ASSERT_TRUE(avatar);
  EXPECT_EQ(gdk_pixbuf_get_width(avatar.get()), 160);
  EXPECT_EQ(gdk_pixbuf_get_height(avatar.get()), 160);
  EXPECT_TRUE(alpha_of(avatar.get()).some_transparent);
}

}  // namespace
