/*
 * Maps a DBF file read-only, takes the record count and the header and record lengths from its
 * header, and finds a field by walking the descriptors. open() must succeed before field() or
 * cloopCount() is used, since both read through `base`. The counting itself is done by the C
 * function, to which the mapping is handed as plain numbers.
 */
#include "cloop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

extern "C" size_t cloop_count(const uint8_t* base, uint32_t count, uint32_t headerLen,
                              uint32_t recLen, uint32_t off, uint32_t len, const char* key,
                              size_t keyLen, int prefix);

bool MappedDbf::open(const char* path) {
  fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 32) return false;
  size = size_t(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  base = static_cast<const uint8_t*>(p);
  std::memcpy(&count, base + 4, 4);
  headerLen = uint32_t(base[8] | base[9] << 8);
  recLen = uint32_t(base[10] | base[11] << 8);
  return true;
}

// Undoes as much as open() achieved, and resets both handles so that a second call does nothing.
void MappedDbf::close() {
  if (base) munmap(const_cast<uint8_t*>(base), size);
  if (fd >= 0) ::close(fd);
  base = nullptr;
  fd = -1;
}

bool MappedDbf::field(const char* name, uint32_t& off, uint32_t& len) const {
  // Starts at 1 because byte 0 of a record is its deletion mark. Fields of 8 and 20 bytes before
  // the wanted one give 1 + 8 + 20 = 29.
  uint32_t o = 1;
  for (const uint8_t* d = base + 32; d + 32 <= base + headerLen && *d != 0x0D; d += 32) {
    if (std::strncmp(reinterpret_cast<const char*>(d), name, 11) == 0) {
      off = o;
      len = d[16];
      return true;
    }
    o += d[16];
  }
  return false;
}

size_t cloopCount(const MappedDbf& m, uint32_t off, uint32_t len, const std::string& key,
                  bool prefix) {
  return cloop_count(m.base, m.count, m.headerLen, m.recLen, off, len, key.data(), key.size(),
                     prefix ? 1 : 0);
}
