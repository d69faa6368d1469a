// Descriptor tables of their own for the threads that only open and read files ahead of the
// walk: every open and close in a table many threads share waits on the others' (the table's
// lock), which bounds how many files a second all threads together can open.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace trovix {

// Gives the calling thread a table of its own, empty, where it can take the directories of
// the process's shared table into it (pidfd_getfd); true when it has one now, false when the
// kernel or the build cannot (a thread sanitizer build tells fds apart by number alone). Such
// a thread opens files only from the directories it takes with OwnCopyOf.
bool TakeOwnDescriptorTable();

// Whether the calling thread has a table of its own.
bool OnOwnDescriptorTable();

// The calling thread's own descriptor of the directory `shared` is in the process's shared
// table, opened as `status` shows and told apart from every other by `serial`; -1 when it
// cannot be had. The thread keeps the last one it took, until it takes another.
int OwnCopyOf(int shared, std::uint64_t serial, const struct stat& status);

// Closes `fd` of the process's shared table: at once on a thread that shares it, or, from a
// thread with a table of its own, by the next thread that shares it and calls
// CloseLateDescriptors.
void CloseInSharedTable(int fd);
void CloseLateDescriptors();

// A serial for a directory opened now, never given again in the process.
std::uint64_t NextDirectorySerial();

}  // namespace trovix
