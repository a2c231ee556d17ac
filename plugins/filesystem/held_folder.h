// The folders a watch holds open while its monitors watch them, and the two
// steps of its walk through a tree (open a child folder, list a folder), all
// through descriptors so that a link swapped in mid-walk cannot lead it out.
// Shared by every watch of the process.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "plugins/filesystem/rooted_open.h"

// A folder held open (O_PATH) while monitors watch it, named to GLib by the
// descriptor's path, which the kernel resolves to exactly the opened folder.
// GLib keys its kernel watches by path text and drops the kernel watch when
// the last monitor of one text goes, so every monitor of one folder shares
// one holder (per inode), as it shared one path before.
class HeldFolder {
 public:
  // Null when `fd` is no folder, or (with `why` set) too many folders are
  // held already.
  static std::shared_ptr<HeldFolder> hold(OwnedFd fd, const char** why);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  using Key = std::pair<dev_t, ino_t>;
  // Every folder held, by inode; never torn down (holders may live until
  // the process ends).
  struct Held {
    dispatch::Mutex mutex;
    std::map<Key, std::weak_ptr<HeldFolder>> folders GUARDED_BY(mutex);
  };
  static Held& held();
  HeldFolder(OwnedFd fd, Key key);
  OwnedFd fd_;
  Key key_;
  std::string path_;
};

// A real folder named `name` in the folder `parentFd`, opened without
// following a link (a link is not a folder, even to one); errno set when not.
OwnedFd openChildFolder(int parentFd, const std::string& name);

// The entries of the folder `fd` (read through the descriptor itself), each
// with whether it is a real folder; absent (errno set) when it cannot be read.
std::optional<std::vector<std::pair<std::string, bool>>> listFolder(int fd);
