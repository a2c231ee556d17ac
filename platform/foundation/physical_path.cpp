#include "platform/foundation/physical_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace foundation {

namespace {

constexpr int kMaxLinks = 40;

// Pushes the components of `text` so that the first one is taken next.
void pushComponents(std::vector<std::string_view>& pending, std::string_view text) {
  size_t end = text.size();
  for (;;) {
    size_t slash = end == 0 ? std::string_view::npos : text.rfind('/', end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) pending.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

size_t componentCount(std::string_view text) {
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) ++count;
    start = slash + 1;
  }
  return count;
}

// One open that refuses every link, the last component's included. When it
// succeeds each component exists and none is a link, so a walk would meet no
// link and its answer is the text with "." and ".." applied: one system call
// instead of one per component. Any failure (a link, a missing component, a
// kernel without openat2) leaves the decision to the walk.
bool isLinkFree(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return false;
  std::string text(path);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

}  // namespace

PhysicalPath PhysicalPath::resolve(std::string_view path) {
  PhysicalPath resolved;
  resolved.unresolvable_ = path.find('\0') != std::string_view::npos;
  resolved.walk(path, !resolved.unresolvable_ && !isLinkFree(path));
  return resolved;
}

std::pair<PhysicalPath, PhysicalPath> PhysicalPath::resolveWithPrefix(std::string_view path, size_t prefixLength) {
  std::string_view prefix = path.substr(0, prefixLength), rest = path.substr(prefix.size());
  if (path.find('\0') != std::string_view::npos) return {resolve(prefix), resolve(path)};
  PhysicalPath first = resolve(prefix);
  PhysicalPath whole = first;
  // A probe costs about two lookups and a failed one tells nothing, so a
  // short rest is walked; a longer one after a link-free prefix is probed.
  bool linkFree = componentCount(rest) > 2 && first.links_ == 0 && !first.unresolvable_ && first.missingDepth_ == 0 &&
                  isLinkFree(path);
  whole.walk(rest, !linkFree);
  return {std::move(first), std::move(whole)};
}

std::pair<PhysicalPath, PhysicalPath> PhysicalPath::resolveLinkFreeWithPrefix(std::string_view path,
                                                                              size_t prefixLength) {
  PhysicalPath first;
  first.walk(path.substr(0, prefixLength), false);
  PhysicalPath whole = first;
  whole.walk(path.substr(prefixLength), false);
  return std::pair{std::move(first), std::move(whole)};
}

PhysicalPath::Probe PhysicalPath::probeLinkFree(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return {};
  std::string text(path);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Probe{Probe::absent, false} : Probe{};
  struct stat st;
  bool statted = fstat(static_cast<int>(fd), &st) == 0;
  close(static_cast<int>(fd));
  if (!statted) return {};
  return {Probe::linkFree, S_ISDIR(st.st_mode)};
}

void PhysicalPath::walk(std::string_view relative, bool lookUp) {
  std::vector<std::string_view> pending;
  pending.reserve(16);
  if (ends_.empty()) ends_.reserve(16);
  current_.reserve(current_.size() + relative.size() + 1);
  pushComponents(pending, relative);
  // Link targets stay alive while their components are pending; room for
  // the most links a walk follows, so none moves.
  std::vector<std::string> targets;
  while (!pending.empty()) {
    std::string_view comp = pending.back();
    pending.pop_back();
    if (comp == ".") continue;
    if (comp == "..") {
      if (!ends_.empty()) {
        current_.resize(ends_.back());
        ends_.pop_back();
      }
      if (missingDepth_ > 0) --missingDepth_;
      continue;
    }
    ends_.push_back(current_.size());
    current_ += '/';
    current_ += comp;
    if (unresolvable_ || !lookUp) continue;
    if (missingDepth_ > 0) {
      ++missingDepth_;
      continue;
    }
    struct stat st;
    if (lstat(current_.c_str(), &st) != 0) {
      missingDepth_ = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links_ > kMaxLinks) {
      unresolvable_ = true;
      continue;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n;
    while ((n = readlink(current_.c_str(), target.data(), target.size())) == static_cast<ssize_t>(target.size()))
      target.resize(target.size() * 2);
    if (n < 0) {
      unresolvable_ = true;
      continue;
    }
    target.resize(static_cast<size_t>(n));
    current_.resize(ends_.back());
    ends_.pop_back();
    if (!target.empty() && target[0] == '/') {
      current_.clear();
      ends_.clear();
    }
    if (targets.empty()) targets.reserve(kMaxLinks);
    targets.push_back(std::move(target));
    pushComponents(pending, targets.back());
  }
}

}  // namespace foundation
