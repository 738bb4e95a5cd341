// The journal's directory and file: made with owner-only access, tightened
// when they are looser, refused when they are not the service user's own.
#ifndef RUVPOSD_JOURNAL_FILES_H
#define RUVPOSD_JOURNAL_FILES_H

#include <filesystem>

namespace ruvposd {

// Makes `directory` (and its missing parents) when it does not exist; the
// directory itself ends 0700 (on Windows: an ACL of its owner alone).
void prepareJournalDirectory(const std::filesystem::path& directory);
// Makes `file` 0600 when it does not exist, and its -wal, -shm and -journal
// companions 0600 when they exist. Never changes a byte of any of them.
void prepareJournalFile(const std::filesystem::path& file);

} // namespace ruvposd

#endif
