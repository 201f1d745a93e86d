// nginx as the HTTP server of the tests: started with a configuration of
// its own in a folder of its own, on a free port of an address the test
// chooses (loopback, or an address of the test's namespace), stopped by its
// own PID. The folder holds the files it serves (Root()) and its access
// log.
//
// Locations beside plain files under /:
//   /chunked/NAME   the file NAME with no Content-Length, chunked
//   /closed/NAME    the file NAME with no Content-Length and no chunks: the
//                   body ends when nginx closes the connection
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace nginxpeer {

class Server {
 public:
  Server() = default;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  ~Server();

  // Starts nginx listening on Address (an IPv4 literal, or an IPv6 one in
  // brackets); false with the reason in *Error when it does not come up
  // within a few seconds.
  bool Start(const std::string &Address, std::string *Error);
  // The same inside another network namespace (Prefix enters it, say
  // "nsenter --net=..."), on every address of Addresses; readiness comes
  // from nginx's pid file, written once its sockets listen.
  bool StartIn(const std::string &Prefix, const std::vector<std::string> &Addresses, std::string *Error);
  void Stop();

  const std::string &Root() const { return mRoot; }
  unsigned short Port() const { return mPort; }
  // "http://ADDRESS:PORT" for the first address, or the one given.
  std::string Base() const;
  std::string Base(const std::string &Address) const;
  // Lines of the access log with this method and path ("GET /a.efi").
  size_t Requests(const std::string &MethodAndPath) const;
  std::string AccessLog() const;

 private:
  bool Launch(const std::string &Prefix, const std::vector<std::string> &Addresses, bool FromHere, std::string *Error);

  pid_t mPid = -1;
  std::string mFolder;
  std::string mRoot;
  std::string mAddress;
  unsigned short mPort = 0;
};

// Helpers of the tests around the server.
std::vector<unsigned char> ReadFile(const std::string &Path);
void WriteFile(const std::string &Path, const std::vector<unsigned char> &Bytes);
// sha256sum's hexadecimal digest of the bytes.
std::string Sha256(const std::vector<unsigned char> &Bytes);

}  // namespace nginxpeer
