#pragma once
// Inside a Picture: the pixels, the cairo surface over them, and the pool the pixel
// memory returns to. Only the renderer's sources include this.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/WidgetKit/Renderer.h"

namespace mox {

// Pixel memory kept between pictures. An extension renders update after update; with
// fresh memory for each picture, most of the drawing time went to mapping, faulting
// in and unmapping the same few megabytes again.
class PixelPool {
 public:
  // `count` zeroed pixels.
  std::vector<uint32_t> take(size_t count);
  void give(std::vector<uint32_t> pixels);

 private:
  static constexpr size_t maximumKept = 8;
  std::mutex mutex_;  // pictures may be dropped on another thread than their renderer's
  std::vector<std::vector<uint32_t>> free_;
};

struct Picture::Impl {
  // A cleared ARGB32 (premultiplied) surface of width x height pixels.
  Impl(std::shared_ptr<PixelPool> pool, int width, int height, double scale);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::shared_ptr<PixelPool> pool;
  std::vector<uint32_t> pixels;
  cairo_surface_t* surface = nullptr;
  int width;
  int height;
  double scale;
  std::vector<DrawnItem> items;
};

}  // namespace mox
