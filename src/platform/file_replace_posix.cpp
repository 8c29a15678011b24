#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_replace_detail.h"
#include "platform/unique_fd.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

// The kernel gives up on longer chains of links too.
constexpr int kMaxLinkHops = 40;

// A new file beside the one it will become, opened by nobody else. Where the
// file system allows, it has no name while it is written (O_TMPFILE), so a
// run killed meanwhile leaves nothing behind; it gets a name of its own only
// just before it is moved into place. A named one is removed when the object
// goes unless the file has been moved into place.
class Temporary {
 public:
  // Errors name `shown`, the path the caller asked for: the temporary's own
  // name would only puzzle the user.
  static Result<Temporary> create(const fs::path& target, mode_t mode, const fs::path& shown) {
    if (UniqueFd fd = openUnnamed(target, mode)) return Temporary(std::move(fd), {}, target);
    for (int attempt = 0; attempt < detail::kNameAttempts; ++attempt) {
      fs::path name = freshName(target);
      UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd) return Temporary(std::move(fd), std::move(name), {});
      if (errno != EEXIST) return failSystem("open", shown, errno);
    }
    return failSystem("open", shown, EEXIST);
  }

  Temporary(Temporary&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), unnamedFor_(std::move(other.unnamedFor_)) {}
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { remove(); }

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const fs::path& path() const { return path_; }

  // Writes the content and makes sure it is on disk before anyone can see it under the real name.
  Result<void> fill(const FileWriter& write, const fs::path& shown) {
    if (auto written = write(fd_.get()); !written) return written;
    if (::fsync(fd_.get()) != 0) return failSystem("sync", shown, errno);
    return {};
  }
  // Gives an unnamed file a fresh name beside its target, which it keeps
  // only until it is moved into place; a named one has its name already.
  Result<void> name(const fs::path& shown) {
    if (unnamedFor_.empty()) return {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < detail::kNameAttempts; ++attempt) {
      fs::path name = freshName(unnamedFor_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path_ = std::move(name);
        unnamedFor_.clear();
        return {};
      }
      if (errno != EEXIST) return failSystem("open", shown, errno);
    }
    return failSystem("open", shown, EEXIST);
  }
  // Closing can report a failed write-back that fsync did not, on network file systems.
  Result<void> close(const fs::path& shown) {
    if (::close(fd_.release()) != 0) return failSystem("close", shown, errno);
    return {};
  }
  // The file now lives under its real name and this one is gone.
  void renamed() { path_.clear(); }
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  Temporary(UniqueFd fd, fs::path path, fs::path unnamedFor)
      : fd_(std::move(fd)), path_(std::move(path)), unnamedFor_(std::move(unnamedFor)) {}

  // ".NAME.XXXXXX.tmp" in the folder of `target`.
  static fs::path freshName(const fs::path& target) {
    const std::string stem = "." + target.filename().string().substr(0, detail::kMaxStemLength) + ".";
    return target.parent_path() / (stem + detail::randomPart() + ".tmp");
  }

  // A file without a name in the folder of `target`; none where the file
  // system has no such files (EOPNOTSUPP, or EISDIR and EINVAL from kernels
  // and libraries that do not know the flag) or where it could not be linked
  // later, since /proc is not there. Any other refusal is left to the named
  // temporary, whose error the user sees as before.
  static UniqueFd openUnnamed(const fs::path& target, mode_t mode) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!fd) return fd;
    struct stat st {};
    if (::stat(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), &st) != 0) return UniqueFd();
    return fd;
  }

  UniqueFd fd_;
  fs::path path_;
  fs::path unnamedFor_;  // the target of a file that has no name yet
};

// The path a chain of symbolic links at `path` ends in; `path` itself when
// it is no link or does not exist.
Result<fs::path> followLinks(const fs::path& path) {
  fs::path target = path;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (hop == kMaxLinkHops) return failSystem("open", path, ELOOP);
    std::error_code ec;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return failSystem("open", path, ec.value());
    target = next.is_absolute() ? std::move(next) : target.parent_path() / next;
  }
}

FileStamp stampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Makes the new name durable. Best effort: the file is already in place, and
// some file systems cannot sync a folder at all.
void syncFolderOf(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// Places `temp` under `path` unless something exists there by now. Hard links
// do that everywhere but on file systems without them, where the kernel's
// no-replace rename still can.
Result<void> linkIntoPlace(Temporary& temp, const fs::path& path) {
  if (::link(temp.path().c_str(), path.c_str()) == 0) {
    temp.remove();
    return {};
  }
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
    if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      temp.renamed();
      return {};
    }
    err = errno;
  }
  return failSystem("open", path, err);
}

}  // namespace

Result<FileStamp> stampOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::string("fstat: ") + std::strerror(errno));
  return stampOf(st);
}

Result<void> replaceFile(const fs::path& path, const FileWriter& write, const FileStamp* expected) {
  const auto target = followLinks(path);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return failSystem("open", path, errno);
  if (exists && S_ISDIR(old.st_mode)) return failSystem("open", path, EISDIR);
  if (expected != nullptr && (!exists || stampOf(old) != *expected)) return detail::changedMeanwhile(path);

  // A file that vanished meanwhile is written anew, as opening it for writing would.
  auto temp = Temporary::create(*target, exists ? 0600 : 0666, path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = temp->fill(write, path); !filled) return filled;
  if (exists) {
    // Only the superuser may give a file away; others keep it as their own.
    if (::fchown(temp->fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM) return failSystem("chown", path, errno);
    // After the owner, since changing the owner drops set-user-ID bits.
    if (::fchmod(temp->fd(), old.st_mode & 07777) != 0) return failSystem("chmod", path, errno);
  }
  if (auto named = temp->name(path); !named) return named;
  if (auto closed = temp->close(path); !closed) return closed;
  // Writing took a while; another program may have saved the file since.
  if (expected != nullptr) {
    struct stat now {};
    if (::stat(target->c_str(), &now) != 0 || stampOf(now) != *expected) return detail::changedMeanwhile(path);
  }
  if (::rename(temp->path().c_str(), target->c_str()) != 0) return failSystem("rename", path, errno);
  temp->renamed();
  syncFolderOf(*target);
  return {};
}

Result<void> createFile(const fs::path& path, const FileWriter& write) {
  // Created with 0666 so that the umask alone decides, as for any new file.
  auto temp = Temporary::create(path, 0666, path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = temp->fill(write, path); !filled) return filled;
  if (auto named = temp->name(path); !named) return named;
  if (auto closed = temp->close(path); !closed) return closed;
  if (auto placed = linkIntoPlace(*temp, path); !placed) return placed;
  syncFolderOf(path);
  return {};
}

Result<void> setFileTimesToNow(const std::filesystem::path& path) {
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) return failSystem("chtimes", path, errno);
  return {};
}

}  // namespace celdo
