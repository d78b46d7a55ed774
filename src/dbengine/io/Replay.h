#pragma once
// Crash replay: rebuilds every state a folder could be left in by a crash during a recorded
// sequence of changes (a FaultFs write log), writes each into a fresh folder and hands it to a
// check. The states, for a log of N entries:
//   - "after k": entries 1..k applied whole (k = 0..N);
//   - "inside k at b": entry k (a write) torn after b bytes, for a few b: the first byte, every
//     page boundary (4096) inside it, the last byte but one;
//   - "power loss after k" / "power loss inside k at b": the same cut, then every write not
//     followed by a sync of its file is lost, and every create, rename and remove not followed by
//     a sync of its folder is undone.
// The log's paths must lie in `logDir` (the folder the change ran in); states keep the base names.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FaultFs.h"

namespace dbe::io {

struct ReplayOptions {
  bool powerLoss = true;       // also the power-loss variant of every cut
  bool tornWrites = true;      // also cuts inside writes
  size_t pageSize = 4096;      // torn points at these boundaries inside a write
  size_t maxTornPerWrite = 8;  // at most this many cuts inside one write (evenly chosen)
  bool dedupe = true;          // a state equal to an earlier one is left out
};

// One state: base name -> contents.
using FolderState = std::map<std::string, std::string>;

// Every cut state of `log` run over `initial` (the folder's files before the first entry).
// Returns (label, state) pairs in log order.
std::vector<std::pair<std::string, FolderState>> cutStates(const FolderState& initial,
                                                           const std::vector<LogEntry>& log,
                                                           const std::string& logDir,
                                                           const ReplayOptions& opt = {});

// Writes each cut state into a fresh folder under `scratchParent` (removed after the check) and
// calls check(folder, label). Returns how many states were checked.
size_t replayCuts(
    const FolderState& initial, const std::vector<LogEntry>& log, const std::string& logDir,
    const std::string& scratchParent,
    const std::function<void(const std::string& folder, const std::string& label)>& check,
    const ReplayOptions& opt = {});

// Reads the regular files of a folder (not recursing) into a FolderState.
FolderState readFolder(const std::string& dir);

}  // namespace dbe::io
