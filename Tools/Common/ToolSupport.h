// What the project's command-line tools share: one error format,
// "TOOL: FILE[:LINE]: message" naming the input at fault; a top level that
// turns every exception into such a line; bounded reads of input files; and
// outputs that appear under their names only once everything succeeded.
//
// Header-only: each tool is also compiled on its own by the build machine's
// compiler during the firmware build.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quiltool {

// An input the tool refuses. Where names the input at fault (a file, or a
// description such as "--apriori"); empty while the code that finds the
// fault does not know it, see ForInput. Line is 0 where no line applies.
// Status is the tool's exit status for it.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string &Message, std::string Where = {}, unsigned Line = 0, int Status = 1)
      : std::runtime_error(Message), Where_(std::move(Where)), Line_(Line), Status_(Status) {}

  const std::string &Where() const { return Where_; }
  unsigned Line() const { return Line_; }
  int Status() const { return Status_; }

 private:
  std::string Where_;
  unsigned Line_;
  int Status_;
};

// A command line the tool cannot run: exit status 2 and a pointer to --help.
class CommandLineError : public Failure {
 public:
  explicit CommandLineError(const std::string &Message) : Failure(Message, {}, 0, 2) {}
};

// Runs Body; a failure that names no input yet is blamed on Where (and on
// Line, when the failure has none).
template <typename BODY>
auto ForInput(const std::string &Where, BODY Body, unsigned Line = 0) -> decltype(Body()) {
  try {
    return Body();
  } catch (const CommandLineError &) {
    throw;
  } catch (const Failure &Error) {
    if (!Error.Where().empty()) {
      throw;
    }
    throw Failure(Error.what(), Where, Error.Line() != 0 ? Error.Line() : Line, Error.Status());
  }
}

// The top of a tool's main: the exit status of Body, or the failure printed
// as one line on stderr. Nothing escapes: out of memory and faults of the
// tool itself are reported too.
template <typename BODY>
int RunMain(const char *Tool, BODY Body) noexcept {
  try {
    return Body();
  } catch (const CommandLineError &Error) {
    std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", Tool, Error.what(), Tool);
    return Error.Status();
  } catch (const Failure &Error) {
    if (Error.Where().empty()) {
      std::fprintf(stderr, "%s: %s\n", Tool, Error.what());
    } else if (Error.Line() == 0) {
      std::fprintf(stderr, "%s: %s: %s\n", Tool, Error.Where().c_str(), Error.what());
    } else {
      std::fprintf(stderr, "%s: %s:%u: %s\n", Tool, Error.Where().c_str(), Error.Line(), Error.what());
    }
    return Error.Status();
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: out of memory\n", Tool);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: internal error: %s\n", Tool, Error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error\n", Tool);
  }
  return 1;
}

// The most any tool reads from one input file. The largest inputs are flash
// images and the volumes inside them, a few MiB each.
inline constexpr uint64_t kMaxInputBytes = 256ull << 20;

inline std::string SizeText(uint64_t Bytes) {
  if (Bytes >= (1ull << 30) && Bytes % (1ull << 30) == 0) {
    return std::to_string(Bytes >> 30) + " GiB";
  }
  if (Bytes >= (1ull << 20) && Bytes % (1ull << 20) == 0) {
    return std::to_string(Bytes >> 20) + " MiB";
  }
  return std::to_string(Bytes) + " bytes";
}

// The bytes of a regular file of at most Limit bytes; failures name Path.
inline std::vector<uint8_t> ReadInput(const std::string &Path, uint64_t Limit = kMaxInputBytes) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) {
    throw Failure(std::string("cannot read: ") + std::strerror(errno), Path);
  }
  if (S_ISDIR(Info.st_mode)) {
    throw Failure("is a directory, not a file", Path);
  }
  if (!S_ISREG(Info.st_mode)) {
    throw Failure("is not a regular file", Path);
  }
  if (static_cast<uint64_t>(Info.st_size) > Limit) {
    throw Failure("is " + SizeText(static_cast<uint64_t>(Info.st_size)) + "; inputs may have at most " + SizeText(Limit),
                  Path);
  }
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    throw Failure(std::string("cannot read: ") + std::strerror(errno), Path);
  }
  std::vector<uint8_t> Data(static_cast<size_t>(Info.st_size));
  size_t Got = Data.empty() ? 0 : std::fread(Data.data(), 1, Data.size(), File);
  bool Short = Got != Data.size() || std::fgetc(File) != EOF;
  std::fclose(File);
  if (Short) {
    throw Failure("changed size while it was read", Path);
  }
  return Data;
}

inline std::string ReadTextInput(const std::string &Path, uint64_t Limit = kMaxInputBytes) {
  std::vector<uint8_t> Data = ReadInput(Path, Limit);
  return std::string(Data.begin(), Data.end());
}

// The outputs of one run. Each is written at once to a temporary file beside
// its final name; Commit renames them all. Whatever was not committed is
// removed when the object goes, so a failed run leaves no output behind,
// neither a partial one nor a stale one that looks fresh.
class Outputs {
 public:
  Outputs() = default;
  Outputs(const Outputs &) = delete;
  Outputs &operator=(const Outputs &) = delete;
  ~Outputs() {
    for (const Staged &Entry : Staged_) {
      if (!Entry.InPlace) {
        ::unlink(Entry.Temporary.c_str());
      }
    }
  }

  void Add(const std::string &Path, const void *Data, size_t Size) {
    if (Path.empty()) {
      throw CommandLineError("an output name is empty");
    }
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) {
      throw Failure("is a directory; the output cannot take its place", Path);
    }
    // A device or pipe (/dev/null, /dev/stdout) is written as it is when the
    // run succeeds: a rename would put a regular file in its place.
    if (::stat(Path.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) {
      const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
      Staged_.push_back({std::string(), Path, std::vector<uint8_t>(Bytes, Bytes + Size), true});
      return;
    }
    size_t Slash = Path.find_last_of('/');
    std::string Directory = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    std::string Temporary = Directory + "." + Name + ".XXXXXX";
    int Descriptor = ::mkstemp(Temporary.data());
    if (Descriptor < 0) {
      throw Failure(std::string("cannot write: ") + std::strerror(errno), Path);
    }
    Staged_.push_back({Temporary, Path, {}, false});
    // mkstemp makes the file private; outputs get the usual permissions.
    mode_t Mask = ::umask(0);
    ::umask(Mask);
    ::fchmod(Descriptor, 0666 & ~Mask);
    const char *Bytes = static_cast<const char *>(Data);
    size_t Done = 0;
    while (Done < Size) {
      ssize_t Wrote = ::write(Descriptor, Bytes + Done, Size - Done);
      if (Wrote < 0 && errno == EINTR) {
        continue;
      }
      if (Wrote <= 0) {
        int Error = errno;
        ::close(Descriptor);
        throw Failure(std::string("cannot write: ") + std::strerror(Error), Path);
      }
      Done += static_cast<size_t>(Wrote);
    }
    if (::close(Descriptor) != 0) {
      throw Failure(std::string("cannot write: ") + std::strerror(errno), Path);
    }
  }

  template <typename CONTAINER>
  void Add(const std::string &Path, const CONTAINER &Data) {
    Add(Path, Data.data(), Data.size() * sizeof(Data[0]));
  }

  void Commit() {
    for (size_t Index = 0; Index < Staged_.size(); Index++) {
      if (Staged_[Index].InPlace) {
        WriteInPlace(Staged_[Index]);
        continue;
      }
      if (::rename(Staged_[Index].Temporary.c_str(), Staged_[Index].Final.c_str()) != 0) {
        throw Failure(std::string("cannot write: ") + std::strerror(errno), Staged_[Index].Final);
      }
      Staged_[Index].Temporary.clear();
    }
    Staged_.clear();
  }

 private:
  struct Staged {
    std::string Temporary;
    std::string Final;
    std::vector<uint8_t> Bytes;  // kept until Commit for an output written in place
    bool InPlace = false;
  };

  static void WriteInPlace(const Staged &Entry) {
    int Descriptor = ::open(Entry.Final.c_str(), O_WRONLY);
    if (Descriptor < 0) {
      throw Failure(std::string("cannot write: ") + std::strerror(errno), Entry.Final);
    }
    size_t Done = 0;
    while (Done < Entry.Bytes.size()) {
      ssize_t Wrote = ::write(Descriptor, Entry.Bytes.data() + Done, Entry.Bytes.size() - Done);
      if (Wrote < 0 && errno == EINTR) {
        continue;
      }
      if (Wrote <= 0) {
        int Error = errno;
        ::close(Descriptor);
        throw Failure(std::string("cannot write: ") + std::strerror(Error), Entry.Final);
      }
      Done += static_cast<size_t>(Wrote);
    }
    ::close(Descriptor);
  }
  std::vector<Staged> Staged_;
};

}  // namespace quiltool
