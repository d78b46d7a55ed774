/*
 * Replays a write log against an in-memory picture of one folder and collects what the folder
 * would hold at each point where the run could stop. cutStates steps a Model through the log entry
 * by entry, snapshotting it after each one and, on a scratch copy, partway through writes.
 * replayCuts turns those snapshots into real folders one at a time and passes them to the caller's
 * check. readFolder produces the same kind of state from a real folder, so it can supply the
 * starting point.
 */
#include "Replay.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "Path.h"

namespace dbe::io {

namespace {

// The folder as a crash would find it: what each file holds now and what it holds durably, the
// names now and the names durably (after the last folder sync).
struct Model {
  struct Inode {
    std::string now, durable;
  };
  // Entries are only appended, since both name maps hold indexes into this vector: a removed or
  // replaced file must stay reachable through durableNames.
  std::vector<Inode> inodes;
  std::map<std::string, size_t> names, durableNames;

  explicit Model(const FolderState& initial) {
    for (const auto& [n, bytes] : initial) {
      names[n] = inodes.size();
      inodes.push_back({bytes, bytes});
    }
    durableNames = names;
  }

  Inode* at(const std::string& name) {
    auto it = names.find(name);
    return it == names.end() ? nullptr : &inodes[it->second];
  }

  // Applies e, or only its first `part` bytes when it is a write and part is given.
  void apply(const LogEntry& e, const std::string& name, size_t part = SIZE_MAX) {
    switch (e.op) {
      case Op::Create:
        names[name] = inodes.size();
        inodes.push_back({});
        break;
      case Op::Write:
        if (Inode* i = at(name)) {
          size_t n = std::min(part, e.bytes.size());
          // A write past the end fills the gap with zeros: 5 bytes at offset 20 of a 10-byte file
          // give 25 bytes, with 10 to 19 zero.
          if (i->now.size() < e.offset + n) i->now.resize(e.offset + n, '\0');
          i->now.replace(e.offset, n, e.bytes, 0, n);
        }
        break;
      case Op::Truncate:
        if (Inode* i = at(name)) i->now.resize(e.offset, '\0');
        break;
      case Op::Sync:
        // Makes the contents durable but not the name: a new file that was synced is still absent
        // after power loss until a SyncDir.
        if (Inode* i = at(name)) i->durable = i->now;
        break;
      case Op::Rename:
        if (names.count(name)) {
          size_t ino = names[name];
          // Erased before the target is set, so renaming a file to its own name keeps it.
          names.erase(name);
          names[baseName(e.to)] = ino;
        }
        break;
      case Op::Remove:
        names.erase(name);
        break;
      case Op::SyncDir:
        durableNames = names;
        break;
      default:
        break;
    }
  }

  FolderState state() const {
    FolderState s;
    for (const auto& [n, i] : names) s[n] = inodes[i].now;
    return s;
  }
  FolderState powerLoss() const {
    FolderState s;
    // A file whose name is durable but which was never synced after its creation shows up here
    // empty.
    for (const auto& [n, i] : durableNames) s[n] = inodes[i].durable;
    return s;
  }
};

// Cut positions strictly inside a write of n bytes, ascending and without repeats. With 4096-byte
// pages, n = 10000 gives 1, 4096, 8192 and 9999.
std::vector<size_t> tornPoints(size_t n, const ReplayOptions& opt) {
  std::set<size_t> pts;
  if (n < 2) return {};
  pts.insert(1);
  pts.insert(n - 1);
  for (size_t b = opt.pageSize; opt.pageSize && b < n; b += opt.pageSize) pts.insert(b);
  std::vector<size_t> all(pts.begin(), pts.end());
  if (all.size() <= opt.maxTornPerWrite || opt.maxTornPerWrite < 2) return all;
  std::vector<size_t> out;
  // Spreads the picks evenly and keeps both ends: n = 40000 has 11 points, and a limit of 8 takes
  // indexes 0, 1, 2, 4, 5, 7, 8, 10.
  for (size_t k = 0; k < opt.maxTornPerWrite; ++k)
    out.push_back(all[k * (all.size() - 1) / (opt.maxTornPerWrite - 1)]);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void removeTree(const std::string& p) {
  struct stat st;
  // lstat, so a symbolic link is itself unlinked and its target is not entered.
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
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

}  // namespace

std::vector<std::pair<std::string, FolderState>> cutStates(const FolderState& initial,
                                                           const std::vector<LogEntry>& log,
                                                           const std::string& logDir,
                                                           const ReplayOptions& opt) {
  std::vector<std::pair<std::string, FolderState>> out;
  // States seen already are not handed out again (most power-loss states repeat one another);
  // kept as hashes, since the states of a big table would not fit in memory many times over.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  auto add = [&](std::string label, FolderState s) {
    uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    auto mix = [&](const std::string& b) {
      for (unsigned char c : b) {
        h1 = (h1 ^ c) * 0x100000001b3ull;
        h2 = (h2 ^ c) * 0x1000193ull + 0x9e3779b97f4a7c15ull;
      }
      // Mixing in the length marks where each string ends, so "ab", "c" and "a", "bc" feed the
      // hash differently.
      h1 = (h1 ^ b.size()) * 0x100000001b3ull;
      h2 = (h2 ^ b.size()) * 0x1000193ull;
    };
    for (const auto& [n, b] : s) {
      mix(n);
      mix(b);
    }
    if (!opt.dedupe || seen.insert({h1, h2}).second)
      out.emplace_back(std::move(label), std::move(s));
  };
  const std::string dir = dirName(join(logDir, "x"));
  Model m(initial);
  add("after 0", m.state());
  for (size_t k = 0; k < log.size(); ++k) {
    const LogEntry& e = log[k];
    // A folder sync names the folder itself; adding a child name lets the dirName comparison below
    // treat it like a file's path.
    const std::string path = e.op == Op::SyncDir ? join(e.path, "x") : e.path;
    if (dirName(path) != dir) continue;  // another folder's business
    const std::string name = baseName(e.path);
    // Numbered by position in the whole log, so skipped entries of other folders leave gaps in the
    // labels.
    const std::string at = std::to_string(k + 1) + " (" + opName(e.op) + " " + name + ")";
    if (e.op == Op::Write && opt.tornWrites) {
      for (size_t b : tornPoints(e.bytes.size(), opt)) {
        // Torn on a copy, because m must still take the whole write below.
        Model torn = m;
        torn.apply(e, name, b);
        add("inside " + at + " at byte " + std::to_string(b), torn.state());
        // The torn part was never synced: its power-loss state is the one before the write.
      }
    }
    m.apply(e, name);
    add("after " + at, m.state());
    if (opt.powerLoss) add("power loss after " + at, m.powerLoss());
  }
  return out;
}

FolderState readFolder(const std::string& dir) {
  FolderState s;
  FileSystem& sys = fs();
  for (const std::string& n : sys.listDir(dir)) {
    std::string p = join(dir, n);
    auto id = sys.tryStat(p);
    if (!id || !S_ISREG(id->mode)) continue;
    auto f = sys.open(p, Mode::ReadOnly);
    std::string bytes(f->size(), '\0');
    f->readAt(0, bytes.data(), bytes.size());
    s[n] = std::move(bytes);
  }
  return s;
}

// All states are built in memory before the first check runs. An exception from check ends the
// replay and reaches the caller.
size_t replayCuts(
    const FolderState& initial, const std::vector<LogEntry>& log, const std::string& logDir,
    const std::string& scratchParent,
    const std::function<void(const std::string& folder, const std::string& label)>& check,
    const ReplayOptions& opt) {
  size_t n = 0;
  for (auto& [label, state] : cutStates(initial, log, logDir, opt)) {
    std::string tmpl = join(scratchParent, "cut-XXXXXX");
    if (!::mkdtemp(tmpl.data()))
      throw IoError(scratchParent, Msg::IoCannotMakeScratch, {}, errno);
    // Removes the folder at the end of each pass, also when writing the files or the check throws.
    struct Cleanup {
      std::string d;
      ~Cleanup() { removeTree(d); }
    } cleanup{tmpl};
    FileSystem& sys = posixFs();
    for (const auto& [name, bytes] : state) {
      auto f = sys.create(join(tmpl, name));
      f->writeAt(0, bytes.data(), bytes.size());
    }
    check(tmpl, label);
    ++n;
  }
  return n;
}

}  // namespace dbe::io
