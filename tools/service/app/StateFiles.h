// The state directory's own files besides the journal: the instance lock
// and the token.
#ifndef RUVPOSD_STATEFILES_H
#define RUVPOSD_STATEFILES_H

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ruvposd {

// Its text says which file and what to do.
class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Makes the state directory when it is missing: its owner may write, its
// group (the POS user's) may enter it to read the token.
void prepareStateDirectory(const std::filesystem::path& directory);

// Holds DIR/ruvposd.lock for the life of the process, so that a second
// instance on the same journal refuses to start, naming the first. The
// system releases it when the process ends, also by kill -9.
class InstanceLock {
  public:
    explicit InstanceLock(const std::filesystem::path& directory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    std::intptr_t handle;
};

// The token of DIR/token: 256 random bits as 64 hex digits, made on the
// first start (whole or not at all) readable by the owner and the group
// only. A token file that is malformed, another user's or readable by
// others is refused, never replaced.
std::string loadOrMakeToken(const std::filesystem::path& directory);
// The token as it is; refuses when there is none yet.
std::string readToken(const std::filesystem::path& directory);

} // namespace ruvposd

#endif
