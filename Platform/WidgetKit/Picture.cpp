// Pictures: their pixel memory, pixel reads and PNG encoding.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/WidgetKit/PictureImpl.h"

namespace mox {

// Takes the first kept buffer with enough capacity, not the tightest fit, or starts an empty one.
// Only the search holds the lock; the zeroing below runs outside it.
std::vector<uint32_t> PixelPool::take(size_t count) {
  std::vector<uint32_t> pixels;
  {
    std::lock_guard lock(mutex_);
    auto fits = std::find_if(free_.begin(), free_.end(),
                             [count](const auto& p) { return p.capacity() >= count; });
    if (fits != free_.end()) {
      pixels = std::move(*fits);
      free_.erase(fits);
    }
  }
  // Clears what the previous picture left, which would otherwise show wherever nothing is painted,
  // such as outside the rounded corners. A reused buffer is not reallocated, as its capacity
  // already suffices.
  pixels.assign(count, 0);
  return pixels;
}

// Once the pool holds maximumKept buffers, a further one is simply freed.
void PixelPool::give(std::vector<uint32_t> pixels) {
  std::lock_guard lock(mutex_);
  if (free_.size() < maximumKept) free_.push_back(std::move(pixels));
}

// The pool member is declared before pixels, so it is already set when take() is called through
// it. The surface draws straight into the vector's memory, so pixels must not be resized or moved
// away while the surface exists.
Picture::Impl::Impl(std::shared_ptr<PixelPool> from, int w, int h, double s)
    : pool(std::move(from)),
      pixels(pool->take(static_cast<size_t>(w) * static_cast<size_t>(h))),
      width(w),
      height(h),
      scale(s) {
  // ARGB32 rows are whole 32-bit pixels, so the stride is the width in bytes.
  surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                CAIRO_FORMAT_ARGB32, w, h, w * 4);
}

// The surface goes first because it points into pixels. Holding a shared pointer keeps the pool
// alive for this call even if the renderer is gone.
Picture::Impl::~Impl() {
  cairo_surface_destroy(surface);
  pool->give(std::move(pixels));
}

Picture::Picture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

int Picture::width() const {
  return impl_->width;
}
int Picture::height() const {
  return impl_->height;
}
double Picture::scale() const {
  return impl_->scale;
}
const std::vector<DrawnItem>& Picture::items() const {
  return impl_->items;
}

namespace {

// Premultiplied native-endian ARGB to straight RGBA bytes.
void unpremultiply(const uint32_t* in, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i, out += 4) {
    const uint32_t argb = in[i];
    const uint32_t a = argb >> 24;
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // Opaque pixels need no change, and zero alpha would divide by zero. Adding a / 2 rounds to
    // nearest: red 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The cap covers a component
    // larger than its alpha.
    if (a != 255 && a != 0) {
      r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    out[0] = static_cast<uint8_t>(r);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(b);
    out[3] = static_cast<uint8_t>(a);
  }
}

void appendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

// The pictures are flat colour with some text: the fastest deflate level with no row
// filter made files about as small as the default settings (53 kB against 52 kB for
// one update's four pictures) in a third of the time.
constexpr int compressionLevel = 1;

}  // namespace

// Coordinates are in pixels, not points; anything outside the picture reads as transparent black.
Pixel Picture::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
  // Cairo may still hold drawing back, so it must be flushed before the memory is read directly.
  cairo_surface_flush(impl_->surface);
  uint8_t rgba[4];
  unpremultiply(
      &impl_
           ->pixels[static_cast<size_t>(y) * static_cast<size_t>(width()) + static_cast<size_t>(x)],
      rgba, 1);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::string Picture::pngData() const {
  cairo_surface_flush(impl_->surface);
  std::string out;
  std::vector<uint8_t> row(static_cast<size_t>(width()) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  // libpng reports a later error by jumping back here, so one branch cleans up for both failures.
  // The string and row buffer are built before this point, so they are destroyed normally on
  // return.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendToString, noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width()), static_cast<png_uint_32>(height()), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // Converts one row at a time into the same buffer, leaving the picture's own pixels
  // premultiplied as cairo expects.
  for (int y = 0; y < height(); ++y) {
    unpremultiply(&impl_->pixels[static_cast<size_t>(y) * static_cast<size_t>(width())], row.data(),
                  width());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::string> Picture::writePNG(const std::filesystem::path& path) const {
  const std::string data = pngData();
  // An encoded PNG has at least its signature, so empty data can only mean that encoding failed.
  if (data.empty()) return "could not encode " + path.string();
  return writeFileAtomically(path, data);
}

}  // namespace mox
