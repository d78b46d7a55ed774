#pragma once
// Path helpers for the engine, the one set every family uses. Paths are plain byte strings with
// '/' as separator; nothing here touches the disk except findFileNoCase.
#include <string>

namespace dbe::io {

// The folder part: "a/b.dbf" -> "a", "b.dbf" -> ".", "/b.dbf" -> "/", "a//b" -> "a".
std::string dirName(const std::string& path);
// The last component: "a/b.dbf" -> "b.dbf".
std::string baseName(const std::string& path);
// The extension of the last component with its dot ("b.dbf" -> ".dbf"); "" when there is none.
// A leading dot is no extension (".hidden" -> "").
std::string extension(const std::string& path);
// The last component without its extension ("a/b.dbf" -> "b").
std::string stem(const std::string& path);
// `path` with its extension replaced by `ext` (given with its dot, or "" to drop it).
std::string replaceExtension(const std::string& path, const std::string& ext);
// dir + '/' + name, without doubling the slash; an empty dir gives `name`.
std::string join(const std::string& dir, const std::string& name);
// Whether two names are equal ignoring ASCII letter case.
bool equalNoCase(const std::string& a, const std::string& b);
// Finds `name` inside `dir` whatever its ASCII letter case (files copied from old systems mix
// them): the exact name first, then the first entry of the listing that matches. Returns the
// full path (join(dir, entry)), or "" when there is none. Goes through io::fs().
std::string findFileNoCase(const std::string& dir, const std::string& name);

}  // namespace dbe::io
