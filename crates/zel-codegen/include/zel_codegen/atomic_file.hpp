#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <system_error>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"

namespace zel_codegen {

// Writes the file at `path` whole or not at all, for every file written on a user's behalf.
//
// `write` fills a new file in the same directory, under a name made of random bytes and created
// only if it does not exist, so that no one can have made it beforehand. Only when every byte is
// written and on disk is the new file renamed to `path`, replacing what was there in one step: a
// reader of `path` sees the old file or the whole new one, never part of either. When anything
// fails (a write, the disk, `write` throwing), the new file is removed and `path` is left as it
// was; the error is returned, or the exception passed on. The file's mode is a new file's, 0666
// less the umask, whatever the file it replaces had.
//
// A `path` that is there but is not a regular file cannot be replaced: a directory is refused
// (EISDIR), and anything else (a FIFO, a device such as /dev/stdout, a symbolic link, which keeps
// pointing where it did) is written in place, as it is.
//
// A write past the process's file size limit raises SIGXFSZ, which ends the process unless it is
// ignored; a program that may meet the limit ignores the signal, and then gets EFBIG here.
ZEL_CODEGEN_API Expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& path, const std::function<void(std::ostream&)>& write);

}  // namespace zel_codegen
