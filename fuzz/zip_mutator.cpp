// libFuzzer's mutation hook for the zip packages (.docx, .xlsx): a mutation of the raw bytes
// almost always breaks the compressed data and never reaches the XML inside, so the mutation
// goes into one part, which is packed again. An input that is no zip is mutated as bytes.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

struct Part {
  std::string name;
  std::vector<uint8_t> data;
};

constexpr size_t kMaxPart = 1 << 20;

bool readParts(const uint8_t* data, size_t size, std::vector<Part>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &error);
  if (!src) return false;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    zip_source_free(src);
    return false;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  bool ok = n > 0 && n < 1000;
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPart) {
      ok = false;
      break;
    }
    Part part{zip_get_name(za, i, 0) ? zip_get_name(za, i, 0) : "", std::vector<uint8_t>(st.size)};
    zip_file_t* f = zip_fopen_index(za, i, 0);
    ok = f && zip_fread(f, part.data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    if (f) zip_fclose(f);
    parts.push_back(std::move(part));
  }
  zip_discard(za);
  return ok;
}

// The parts packed again, deflated; empty when libzip refuses.
std::vector<uint8_t> writeParts(const std::vector<Part>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) return {};
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  std::vector<uint8_t> bytes;
  bool ok = za != nullptr;
  for (const Part& part : parts) {
    if (!ok) break;
    zip_source_t* s = zip_source_buffer(za, part.data.data(), part.data.size(), 0);
    const zip_int64_t at = s ? zip_file_add(za, part.name.c_str(), s, ZIP_FL_ENC_RAW) : -1;
    if (at < 0) {
      if (s) zip_source_free(s);
      ok = false;
    } else {
      zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
    }
  }
  if (za && (!ok || zip_close(za) != 0)) {
    zip_discard(za);
    ok = false;
  }
  if (ok && zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      if (zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size)) != size) bytes.clear();
    }
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  std::vector<Part> parts;
  // Now and then the package itself changes: its directory, a stored part, its end.
  if (rng() % 16 == 0 || !readParts(data, size, parts)) return LLVMFuzzerMutate(data, size, maxSize);

  // XML parts are where the template language lives: they are mutated most.
  std::vector<size_t> xml;
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].name.size() > 4 && parts[i].name.compare(parts[i].name.size() - 4, 4, ".xml") == 0) xml.push_back(i);
  Part& part = !xml.empty() && rng() % 4 != 0 ? parts[xml[rng() % xml.size()]] : parts[rng() % parts.size()];
  if (rng() % 32 == 0) {
    // A part under another name: relationships that point nowhere, names with "../".
    std::vector<uint8_t> name(part.name.begin(), part.name.end());
    name.resize(name.size() + 16);
    name.resize(LLVMFuzzerMutate(name.data(), name.size() - 16, name.size()));
    part.name.assign(name.begin(), name.end());
  } else {
    const size_t room = std::min<size_t>(kMaxPart, part.data.size() + 4096);
    const size_t used = part.data.size();
    part.data.resize(room);
    part.data.resize(LLVMFuzzerMutate(part.data.data(), used, room));
  }
  const std::vector<uint8_t> packed = writeParts(parts);
  if (packed.empty() || packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, packed.data(), packed.size());
  return packed.size();
}
