#pragma once
// A FileSystem held in memory: for fuzzers (no temporary files) and for checking replayed
// states quickly. Paths are used as given (no normalisation beyond dropping a trailing '/');
// a folder exists when it was made with mkdir() or holds a file. map() views the file's own
// buffer: writes inside its size show through until the file's size changes; then the view
// keeps what it had, and when the file shrank below it, it turns torn (its bytes past the new
// end read as zeros). Locks behave as open-file-
// description locks between the File objects of this MemFs. Not thread-safe.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "File.h"

namespace dbe::io {

class MemFs : public FileSystem {
 public:
  MemFs();
  ~MemFs() override;

  void put(const std::string& path, std::string bytes);  // creates or replaces
  std::optional<std::string> get(const std::string& path) const;
  void mkdir(const std::string& dir);
  std::vector<std::string> paths() const;  // every file, sorted
  // Marks a file read-only (writable() false, open ReadWrite refused).
  void setReadOnly(const std::string& path, bool ro);
  // A power loss: every file goes back to what it held at its last sync (put() counts as one),
  // and the names to what they were at the last syncDir (or put()). Files open before stay
  // usable but see the old contents of their own; reopen after this.
  void losePower();

  std::unique_ptr<File> open(const std::string& path, Mode mode, bool followLinks = true) override;
  std::unique_ptr<File> create(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void syncDir(const std::string& dir) override;
  Identity stat(const std::string& path) override;
  std::optional<Identity> tryStat(const std::string& path) override;
  std::vector<std::string> listDir(const std::string& dir) override;
  bool writable(const std::string& path) override;

  struct Node;

 private:
  std::shared_ptr<Node> find(const std::string& path) const;
  std::map<std::string, std::shared_ptr<Node>> files_, durableFiles_;
  std::set<std::string> dirs_;
  uint64_t nextIno_ = 1;
};

}  // namespace dbe::io
