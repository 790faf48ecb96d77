/*
 * Replaces a target file by way of a temporary one: WriteOutputFile creates it beside the target,
 * hands its path to the caller's writer, syncs it and renames it over the target. WriteStreamFile
 * is a body such a writer can use, and it works on the path it receives. Any failed step skips
 * those after it and ends in one cleanup that removes the temporary file.
 */
#include "tools/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace bbw::tool {

namespace {

namespace fs = std::filesystem;

std::string Reason(int number) { return std::strerror(number); }

// The permissions a new file gets: 0666 less the process's umask, which can only be read by
// setting it.
mode_t DefaultMode() {
  // Restored at once because the mask belongs to the whole process. A mask of 022 gives new files
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool SyncFile(const std::string& path, std::string& error) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0 || fsync(descriptor) != 0) {
    // Read before close, which may change errno.
    error = Reason(errno);
    if (descriptor >= 0) close(descriptor);
    return false;
  }
  close(descriptor);
  return true;
}

}  // namespace

bool WriteOutputFile(const std::string& target, const FileWriter& write, std::string& error) {
  std::error_code code;
  fs::path path = target;
  // rename would replace the link itself, so the path is switched to the file behind it.
  if (fs::is_symlink(path, code)) {
    path = fs::weakly_canonical(path, code);
    if (code) {
      error = target + ": cannot write: " + code.message();
      return false;
    }
  }
  // The same folder keeps both names on one file system, which rename requires. A bare "job.json"
  // uses ".".
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // Replaces the X's in place with a unique suffix and creates the file with owner-only
  // permissions, hence the fchmod below.
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    error = target + ": cannot write: " + Reason(errno);
    return false;
  }
  struct stat existing {};
  const mode_t mode = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : DefaultMode();
  const bool moded = fchmod(descriptor, mode) == 0;
  const int modeError = errno;
  close(descriptor);

  std::string problem;
  bool written = moded;
  if (!moded) problem = Reason(modeError);
  if (written) written = write(temporary, problem);
  if (written) written = SyncFile(temporary, problem);
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    problem = Reason(errno);
    written = false;
  }
  if (!written) {
    unlink(temporary.c_str());
    // Messages starting with the temporary name get the target's name instead, as the user never
    // sees the temporary one.
    error = problem.rfind(temporary, 0) == 0
                ? target + problem.substr(temporary.size())
                : target + ": cannot write: " + problem;
    return false;
  }
  return true;
}

bool WriteStreamFile(const std::string& path, const std::function<bool(std::ostream&)>& fill,
                     std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const bool filled = file && fill(file);
  // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
  // again below.
  if (filled) file.close();
  if (!filled || !file) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace bbw::tool
