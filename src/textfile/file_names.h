// How a name typed by the user becomes something to open: a device of the
// old system, or a host path found with letter case ignored where needed.
#pragma once

#include <string>
#include <string_view>

#include "textfile/host_files.h"

namespace velshorn::textfile {

enum class Direction { kRead, kWrite };

enum class NamedDevice { kNone, kKeyboard, kScreen };

// Checks a name without looking at the disk, and gives 0 when it keeps the
// rules, else its failure; `device` is set to the device it names, kNone
// for a disk file name. A device name ("KYBD:", "SCRN:", "CONS:", ...) is
// checked against the direction: 54 for the wrong direction, 68 for devices
// this host has not got. A disk file name is checked by the naming rules:
// 64 for forbidden bytes and over-long names or parts, 68 for a drive prefix.
int NameFailure(std::string_view name, Direction direction, NamedDevice& device);

// Turns a checked disk name into a host path: both separators accepted, each
// directory (and the final part of a name to read) taken as typed when it
// exists, else the entry that matches it with letter case ignored (the
// smallest if several do); the final part of a name to write is always taken
// as typed. Components that match nothing stay as typed, so opening reports
// them; a name that cannot be looked up, or a directory that cannot be
// listed, raises the failure of its error.
std::string ResolveDiskName(std::string_view name, Direction direction, HostFiles& files);

// The same without raising: 0 and the path, or the failure.
int ResolveDiskNameInto(std::string_view name, Direction direction, HostFiles& files, std::string& path);

// The failure for a host error met while finding or opening a file, other
// than a missing one (whose failure depends on where on the path it is).
int HostErrorFailure(int error, Direction direction);

// The failure for a host error met while writing out a block, or for a
// write that took nothing (ENOSPC): on a device 57; on a disk file 61 for a
// full medium or a file-size limit, else 75.
int WriteFailure(int error, bool device);

// Letter case ignored for a-z and A-Z only.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace velshorn::textfile
