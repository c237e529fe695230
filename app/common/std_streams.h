// Standard input and output as the programs' "-": whole images held in memory files, since
// image decoders seek and a pipe cannot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellix {

// The name that stands for standard input or standard output on a command line.
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// An anonymous file in memory (memfd), open for reading and writing; -1 with `error`.
int CreateMemoryFile(const char* name, std::string& error);

// All of standard input copied into a fresh memory file, at most `limit` bytes (more is
// refused, not cut, and sets `over`). Refuses a terminal, which would wait for typing, and
// empty input. Returns the descriptor (positioned at 0) or -1 with `error`.
int StandardInputToMemoryFile(uint64_t limit, bool& over, std::string& error);

// The whole content of a memory file (or any regular file) by descriptor.
bool ReadWholeFile(int fd, std::vector<unsigned char>& bytes, std::string& error);

// Writes every byte to standard output, retrying short writes; a closed pipe is a failed
// write (EPIPE) rather than SIGPIPE, so that the caller can say so and exit non-zero.
bool WriteStandardOutput(const void* data, size_t size, std::string& error);

// Reads up to `size` bytes from standard input, as many as arrive before end of input;
// returns the count, or -1 with `error`.
long long ReadStandardInput(void* data, size_t size, std::string& error);

}  // namespace quellix
