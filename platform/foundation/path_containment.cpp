#include "platform/foundation/path_containment.h"

namespace foundation {

ContainedPath::ContainedPath(std::string_view root) : root_(root) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  usable_ = !root_.empty() && root_.find('\0') == std::string::npos;
}

std::optional<std::string_view> ContainedPath::below(std::string_view path) const {
  if (!usable_ || !path.starts_with(root_)) return std::nullopt;
  std::string_view rest = path.substr(root_.size());
  if (root_ != "/") {
    if (rest.empty()) return rest;
    // The boundary: the root's text must end where a component ends.
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  // "root/" and "root//" name the root itself.
  if (rest.find_first_not_of('/') == std::string_view::npos) return std::string_view();
  return rest;
}

bool ContainedPath::holdsStrictly(std::string_view path) const {
  auto rest = below(path);
  return rest && rest->find_first_not_of('/') != std::string_view::npos;
}

}  // namespace foundation
