#pragma once
// Small helpers of the file-layer tests: a scratch folder and an error check by message.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dbengine/io/File.h"

namespace iotest {

inline void removeTree(const std::string& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(p.c_str(), 0755);
    if (DIR* h = ::opendir(p.c_str())) {
      while (dirent* e = ::readdir(h)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") removeTree(p + "/" + n);
      }
      ::closedir(h);
    }
    ::rmdir(p.c_str());
  } else {
    ::unlink(p.c_str());
  }
}

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/tabrix-io-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { removeTree(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return ::access(file(name).c_str(), F_OK) == 0; }
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs fn and expects an io::IoError (or another DbError) whose message contains `part`.
inline void expectIoError(const std::function<void()>& fn, const std::string& part) {
  try {
    fn();
    ADD_FAILURE() << "no error; expected one containing \"" << part << "\"";
  } catch (const dbe::DbError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

}  // namespace iotest
