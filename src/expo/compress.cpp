/*
 * Compresses a whole response body in one call, to gzip or zstd, returning the bytes or a kIO
 * error. Each function sizes its buffer to the library's worst-case bound, compresses in one pass
 * and shrinks the string to the bytes written.
 */
#include "expo/compress.h"

#include <zlib.h>
#include <zstd.h>

namespace telvorn::expo {

Result<std::string> Gzip(std::string_view in) {
  z_stream zs{};
  // 15 window bits + 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Fail("gzip: cannot initialise compressor", ErrorKind::kIO);
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_STREAM_ERROR;
  // The bound is far above what text compresses to: leave it unfilled.
  std::string out;
  out.resize_and_overwrite(deflateBound(&zs, in.size()), [&](char* p, size_t n) {
    zs.next_out = reinterpret_cast<Bytef*>(p);
    zs.avail_out = static_cast<uInt>(n);
    rc = deflate(&zs, Z_FINISH);
    return static_cast<size_t>(zs.total_out);
  });
  deflateEnd(&zs);
  // A single Z_FINISH call into a buffer of bound size must end the stream; any other result is a
  // failure.
  if (rc != Z_STREAM_END) return Fail("gzip: compression failed", ErrorKind::kIO);
  return out;
}

Result<std::string> Zstd(std::string_view in) {
  size_t rc = 0;
  std::string out;
  out.resize_and_overwrite(ZSTD_compressBound(in.size()), [&](char* p, size_t n) {
    rc = ZSTD_compress(p, n, in.data(), in.size(), 1);
    // Returning 0 on error leaves the string empty; rc still holds the code for the check below.
    return ZSTD_isError(rc) ? 0 : rc;
  });
  if (ZSTD_isError(rc)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(rc), ErrorKind::kIO);
  return out;
}

}  // namespace telvorn::expo
