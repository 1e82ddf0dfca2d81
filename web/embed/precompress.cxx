// precompress IN OUT_GZIP OUT_BROTLI: writes the file IN in gzip form
// (libdeflate at its highest level, 12) and in brotli form (quality 11, the
// largest window), each through a temporary file renamed into place, so an
// output is either complete or absent. Used at build time by generate.cmake
// for the web files; exits 1 with a message on standard error on failure.
#include <brotli/encode.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

std::string Gzip(std::string_view data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  if (c == nullptr) return {};
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string Brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: precompress IN OUT_GZIP OUT_BROTLI\n");
    return 1;
  }
  std::string data;
  if (!ReadFile(argv[1], &data)) {
    std::fprintf(stderr, "precompress: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string gz = Gzip(data);
  const std::string br = Brotli(data);
  if (gz.empty() || br.empty()) {
    std::fprintf(stderr, "precompress: cannot compress %s\n", argv[1]);
    return 1;
  }
  if (!WriteFile(argv[2], gz) || !WriteFile(argv[3], br)) {
    std::fprintf(stderr, "precompress: cannot write %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  return 0;
}
