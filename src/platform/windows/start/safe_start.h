// The first thing the Windows program does: the library search is narrowed to the system folder, so
// a library planted beside the program (the installer runs from the user's Downloads folder) or in
// the current folder is never loaded.
#pragma once

namespace kelvra::platform::windows {

// Restricts the search of every later LoadLibrary call without explicit flags to the system folder,
// and takes the current folder out of it. Returns false when the system refused (the caller goes on:
// every library of ours is loaded by full path or from the system folder anyway).
bool RestrictLibrarySearch();

}  // namespace kelvra::platform::windows
