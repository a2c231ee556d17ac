/*
 * Tells which file method an operation stands for and which URL it concerns, by visiting the
 * variant that holds it. The method visitor has no catch-all, so a new alternative does not
 * compile until it is given a method.
 */
#include "plugins/filesystem/filesystem_operation.h"

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

YRLFileMethod FilesystemOperation::method() const {
  using M = YRLFileMethod;
  return std::visit(Overloaded{
                        [](const ReadFile&) { return M::readFile; },
                        [](const ReadFileInChunks&) { return M::readFileInChunks; },
                        [](const Readdir&) { return M::readdir; },
                        [](const Stat&) { return M::stat; },
                        [](const GetUri&) { return M::getUri; },
                        [](const Write&) { return M::writeFile; },
                        [](const Append&) { return M::appendFile; },
                        [](const Mkdir&) { return M::mkdir; },
                        [](const Rmdir&) { return M::rmdir; },
                        [](const Delete&) { return M::deleteFile; },
                        [](const Rename&) { return M::rename; },
                        [](const Copy&) { return M::copy; },
                    },
                    storage);
}

// The reference points into this operation and must not outlive it.
const foundation::URL& FilesystemOperation::url() const {
  return std::visit(
      [](const auto& c) -> const foundation::URL& {
        // Chosen at compile time per alternative: one with a `source` member gives that, and the
        // untaken branch is discarded, so it needs no `url`.
        if constexpr (requires { c.source; })
          return c.source;
        else
          return c.url;
      },
      storage);
}
