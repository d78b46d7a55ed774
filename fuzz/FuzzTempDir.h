#pragma once
// A private scratch folder for one fuzzer process, made once under $TMPDIR (or /tmp).
#include <unistd.h>

#include <cstdlib>
#include <string>

inline const std::string& fuzzTempDir(const char* name) {
  static const std::string dir = [name] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t ? t : "/tmp") + "/" + name + "_XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (!p) std::abort();
    return std::string(p);
  }();
  return dir;
}
