/*
 * Expands a PNG file to RGBA through libpng's own conversions, as pixels to compare others with.
 * The transforms are chosen after the header is read, and the info update must follow them so that
 * libpng prepares rows of four bytes per pixel, the size the buffer assumes.
 */
#include "libpng_oracle.h"

#include <png.h>

#include <cstdio>
#include <csetjmp>

bool DecodeWithLibpng(const std::string& path, OracleImage* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // A libpng error in any later call jumps back here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->rgba.assign(static_cast<size_t>(out->width) * out->height * 4, 0);
  rows.resize(out->height);
  for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->rgba.data() + static_cast<size_t>(y) * out->width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}
