#pragma once
// Settings that apply to every table the engine opens in this process. Set them before the
// first table is opened: a table already open keeps what it was opened with.
#include <cstdint>
#include <string>

namespace dbe {

// The code page of dBASE tables that name none (mark byte 0, no .CPG file beside them).
// Windows-1252 unless set. Returns false, changing nothing, for a page the engine lacks.
bool setUnmarkedCodePage(int number);
int unmarkedCodePage();

// A code page every table of this run is read with; 0 (the default) for none. A table whose
// own mark names another page is read with it all the same, but read-only.
bool setCodePageOverride(int number);
int codePageOverride();

// The page a dBASE table is read with, given the page its files name (0 for none). `refusal`
// is set to the reason when the table must be read-only because of that choice.
int tableCodePage(int marked, std::string& refusal);

// True for a page number the engine can read tables in.
bool isKnownCodePage(int number);

// How old file times must be before what was read at them is trusted (ns): coarse file system
// clocks (down to 2 s on FAT) give every later change another time only past it. 2.5 s; tests
// set it through setFileSettleTimeForTesting (Table.h).
int64_t fileSettleTimeNs();
void setFileSettleTimeNs(int64_t ns);

}  // namespace dbe
