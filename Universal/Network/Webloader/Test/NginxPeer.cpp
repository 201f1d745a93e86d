// nginx as the tests' HTTP server (NginxPeer.h).
#include "NginxPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nginxpeer {
namespace {

std::string Unbracketed(const std::string &Address) {
  // "[::1]" has 5 characters, so substr(1, 3) gives "::1". The size test demands something between
  // the brackets; addresses without a leading bracket pass unchanged.
  return Address.size() > 2 && Address.front() == '[' ? Address.substr(1, Address.size() - 2) : Address;
}

// Tells whether anything accepts TCP connections at the address. Launch uses it twice with
// opposite meanings: before the fork a success means that the port is taken, afterwards that nginx
// is ready.
bool CanConnect(const std::string &Address, unsigned short Port) {
  std::string Host = Unbracketed(Address);
  // An IPv4 literal contains no colon and an IPv6 literal always has one, so this picks the
  // address family.
  bool Ipv6 = Host.find(':') != std::string::npos;
  int Fd = socket(Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return false;
  }
  sockaddr_storage Peer{};
  socklen_t Size;
  if (Ipv6) {
    auto *To = reinterpret_cast<sockaddr_in6 *>(&Peer);
    To->sin6_family = AF_INET6;
    To->sin6_port = htons(Port);
    inet_pton(AF_INET6, Host.c_str(), &To->sin6_addr);
    Size = sizeof *To;
  } else {
    auto *To = reinterpret_cast<sockaddr_in *>(&Peer);
    To->sin_family = AF_INET;
    To->sin_port = htons(Port);
    inet_pton(AF_INET, Host.c_str(), &To->sin_addr);
    Size = sizeof *To;
  }
  bool Connected = connect(Fd, reinterpret_cast<sockaddr *>(&Peer), Size) == 0;
  close(Fd);
  return Connected;
}

std::string Configuration(const std::string &Folder, const std::string &Root, const std::vector<std::string> &Listens) {
  std::ostringstream Text;
  // With "daemon off" and "master_process off" nginx stays the one process that was forked, so
  // mPid can be waited for and signalled directly. The pid file, logs and temporary paths all lie
  // in Folder, which keeps servers apart and lets the destructor remove everything at once.
  Text << "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n"
       << "pid " << Folder << "/nginx.pid;\n"
       << "error_log " << Folder << "/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log " << Folder << "/access.log;\n"
       << "  client_body_temp_path " << Folder << "/body;\n"
       << "  proxy_temp_path " << Folder << "/proxy;\n"
       << "  fastcgi_temp_path " << Folder << "/fastcgi;\n"
       << "  uwsgi_temp_path " << Folder << "/uwsgi;\n"
       << "  scgi_temp_path " << Folder << "/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << "  keepalive_timeout 30;\n"
       << "  server {\n"
       << [&] {
            std::string Lines;
            for (const std::string &Listen : Listens) {
              Lines += "    listen " + Listen + ";\n";
            }
            return Lines;
          }()
       << "    root " << Root << ";\n"
       // A filter that changes nothing but drops Content-Length: the body
       // goes out in chunks, or, with chunks switched off, until the close.
       << "    location /chunked/ { alias " << Root << "/; sub_filter_types *; sub_filter 'Quil-never-seen' ''; }\n"
       << "    location /closed/ { alias " << Root << "/; sub_filter_types *; sub_filter 'Quil-never-seen' '';"
       << " chunked_transfer_encoding off; }\n"
       << "  }\n"
       << "}\n";
  return Text.str();
}

}  // namespace

Server::~Server() {
  // nginx has to be gone before its folder is, since it still writes logs there. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  Stop();
  if (!mFolder.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(mFolder, Ignored);
  }
}

bool Server::Start(const std::string &Address, std::string *Error) { return Launch("", {Address}, true, Error); }

bool Server::StartIn(const std::string &Prefix, const std::vector<std::string> &Addresses, std::string *Error) {
  return Launch(Prefix, Addresses, false, Error);
}

// Tries up to eight random ports, each with a fresh configuration and a fresh process, and returns
// true as soon as one server is ready. FromHere says whether this process can reach the addresses
// itself; it decides both the check for a taken port and the test for readiness.
bool Server::Launch(const std::string &Prefix, const std::vector<std::string> &Addresses, bool FromHere,
                    std::string *Error) {
  char Template[] = "/tmp/quil-nginx-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    *Error = "no temporary folder";
    return false;
  }
  // Recorded before anything else can fail, so that the destructor also removes the folder of a
  // server that never came up.
  mFolder = Template;
  mRoot = mFolder + "/root";
  std::filesystem::create_directories(mRoot);
  mAddress = Addresses.front();

  std::mt19937 Random(std::random_device{}());
  for (int Attempt = 0; Attempt < 8; Attempt++) {
    // The remainder is 0 to 39999, so ports run from 20000 to 59999 and fit the 16-bit field.
    mPort = (unsigned short)(20000 + Random() % 40000);
    // Without this check a foreign server on the port would later pass for a ready nginx. In
    // another namespace the port cannot be probed from here; there an nginx that cannot bind
    // exits, and the loop moves on to another port.
    if (FromHere && CanConnect(mAddress, mPort)) {
      continue;  // someone else's server
    }
    std::vector<std::string> Listens;
    for (const std::string &Address : Addresses) {
      Listens.push_back(Address + ":" + std::to_string(mPort));
    }
    std::string ConfigPath = mFolder + "/nginx.conf";
    std::string PidPath = mFolder + "/nginx.pid";
    // A pid file left by an earlier attempt would count as readiness at once when FromHere is
    // false.
    std::filesystem::remove(PidPath);
    std::ofstream(ConfigPath) << Configuration(mFolder, mRoot, Listens);
    std::string Command = Prefix + " nginx -c " + ConfigPath + " -p " + mFolder;
    pid_t Child = fork();
    if (Child == 0) {
      // A process group of its own keeps terminal signals such as Ctrl-C, which go to the test's
      // group, away from nginx; the test stops it itself.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // no server outlives a killed test
      // "exec" replaces the shell by the command, so the pid from fork belongs to the command and
      // not to a shell waiting for it.
      execl("/bin/sh", "sh", "-c", ("exec " + Command + " 2>>" + mFolder + "/stderr.log").c_str(), nullptr);
      // Reached when the shell could not be started. _exit skips the exit handlers and stdio
      // buffers copied from the parent, which must not run twice.
      _exit(127);
    }
    mPid = Child;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < Deadline) {
      int Status;
      // The child ended before it was ready, for instance because the port was taken. This call
      // has already reaped it, so mPid is reset and the Stop below does nothing.
      if (waitpid(mPid, &Status, WNOHANG) == mPid) {
        mPid = -1;
        break;
      }
      if (FromHere ? CanConnect(mAddress, mPort) : std::filesystem::exists(PidPath)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also covers a server that still runs but was not ready within 10 seconds; it must be gone
    // before the next attempt writes the same files.
    Stop();
  }
  std::ifstream Log(mFolder + "/error.log");
  std::stringstream Text;
  Text << Log.rdbuf();
  *Error = "nginx did not come up: " + Text.str();
  return false;
}

void Server::Stop() {
  // Besides allowing repeated calls, this guards kill: a pid of -1 would signal every process the
  // test is permitted to signal.
  if (mPid <= 0) {
    return;
  }
  kill(mPid, SIGTERM);
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int Status;
  // Polls for up to 5 seconds so that nginx can end by itself, then kills it. Both ways reap the
  // child, so no zombie remains and the pid cannot be mistaken for a later process.
  while (waitpid(mPid, &Status, WNOHANG) != mPid) {
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(mPid, SIGKILL);
      waitpid(mPid, &Status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mPid = -1;
}

std::string Server::Base() const { return Base(mAddress); }
std::string Server::Base(const std::string &Address) const { return "http://" + Address + ":" + std::to_string(mPort); }

std::string Server::AccessLog() const {
  std::ifstream Log(mFolder + "/access.log");
  std::stringstream Text;
  Text << Log.rdbuf();
  return Text.str();
}

size_t Server::Requests(const std::string &MethodAndPath) const {
  std::istringstream Log(AccessLog());
  std::string Line;
  size_t Count = 0;
  // The access log puts the request line in quotes. Matching the opening quote and the protocol
  // keeps "GET /a.efi" from counting "GET /a.efi2" or a HEAD of the same path.
  std::string Wanted = "\"" + MethodAndPath + " HTTP/1.1\"";
  while (std::getline(Log, Line)) {
    Count += Line.find(Wanted) != std::string::npos;
  }
  return Count;
}

std::vector<unsigned char> ReadFile(const std::string &Path) {
  // A file that cannot be opened gives an empty vector, so callers have to check the size where
  // that matters.
  std::ifstream In(Path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string &Path, const std::vector<unsigned char> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

std::string Sha256(const std::vector<unsigned char> &Bytes) {
  char Template[] = "/tmp/quil-sha-XXXXXX";
  int Fd = mkstemp(Template);
  // An empty string stands for failure here and below. Two failed digests therefore compare equal,
  // so a comparison of digests alone does not prove that the bytes were hashed.
  if (Fd < 0) {
    return "";
  }
  close(Fd);
  WriteFile(Template, Bytes);
  std::string Digest;
  if (FILE *Pipe = popen((std::string("sha256sum ") + Template).c_str(), "r")) {
    char Line[160] = {};
    if (fgets(Line, sizeof Line, Pipe) != nullptr) {
      // sha256sum prints 64 hexadecimal digits followed by the file name; the name is cut off
      // because it differs with each temporary file.
      Digest = std::string(Line).substr(0, 64);
    }
    pclose(Pipe);
  }
  unlink(Template);
  return Digest;
}

}  // namespace nginxpeer
