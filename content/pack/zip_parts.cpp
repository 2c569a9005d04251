// zip_parts OUT PART...: packs the named files of the current folder into the zip package OUT,
// in the order given, under the same names. The entries carry one fixed time, so that the same
// parts always give the same package.

#include <zip.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zip_parts OUT PART...\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  std::remove(tmp.c_str());
  int err = 0;
  zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!za) {
    std::fprintf(stderr, "zip_parts: cannot create %s\n", tmp.c_str());
    return 1;
  }
  const time_t fixedTime = 315532800;  // 1980-01-01, the first time the format can hold
  for (int i = 2; i < argc; ++i) {
    zip_source_t* s = zip_source_file(za, argv[i], 0, -1);
    const zip_int64_t index = s ? zip_file_add(za, argv[i], s, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      std::fprintf(stderr, "zip_parts: %s: %s\n", argv[i], zip_strerror(za));
      if (s) zip_source_free(s);
      zip_discard(za);
      return 1;
    }
    zip_file_set_mtime(za, index, fixedTime, 0);
  }
  if (zip_close(za) != 0) {
    std::fprintf(stderr, "zip_parts: %s\n", zip_strerror(za));
    zip_discard(za);
    std::remove(tmp.c_str());
    return 1;
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "zip_parts: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
