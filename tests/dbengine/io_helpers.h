/*
 * Gives file tests a throwaway directory, whole-file byte access, error matching and a lock owned
 * by a second process. ScratchDir deletes its tree on destruction, so whatever uses its paths
 * should end before it does. ChildLock forks because POSIX record locks belong to a process and
 * never conflict with that process's own locks. Two pipes keep the pair in step: one reports that
 * the lock is taken, the other tells the child to exit.
 */
#pragma once
// Small helpers of the file-layer tests: a scratch folder and an error check by message.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  // lstat does not follow symbolic links, so a link to a directory is itself unlinked and its
  // target stays intact.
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
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller opens it.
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

// Another process holding a classic POSIX record lock (what the old programs take) until
// release() or destruction.
struct ChildLock {
  pid_t pid = -1;
  int release_ = -1;
  ChildLock(const std::string& path, short type, uint64_t start, uint64_t len) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      // fcntl grants a write lock only on a descriptor open for writing, and a read lock only on
      // one open for reading.
      int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      fl.l_start = off_t(start);
      fl.l_len = off_t(len);
      char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 1 : 0;
      if (::write(up[1], &ok, 1) != 1) ::_exit(2);
      // Waits here with the lock held; the process exit that follows is what drops it.
      if (::read(down[0], &ok, 1) < 0) ::_exit(2);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    char ok = 0;
    if (::read(up[0], &ok, 1) != 1 || !ok) ADD_FAILURE() << "the child could not take its lock";
    ::close(up[0]);
  }
  void release() {
    // Makes a second call harmless: the destructor runs this again after an explicit release.
    if (pid <= 0) return;
    char go = 1;
    if (::write(release_, &go, 1) != 1) ADD_FAILURE() << "cannot reach the child";
    ::close(release_);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~ChildLock() { release(); }
};

}  // namespace iotest
