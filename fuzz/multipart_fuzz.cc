// The upload path on arbitrary request bodies: a real HTTP server (the same library and
// receiver the web application uses) takes each input as a multipart upload, either whole or
// cut short by a client that goes away. Whatever the body, the upload directory afterwards
// holds exactly one complete file inside it when the receiver stored the upload, and nothing
// otherwise; a 200 answer comes exactly with a stored upload.
//
// Input: the first line is the boundary (printable ASCII, at most 70 characters); its first
// byte also picks the delivery (odd: the body is cut short); the rest is the body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <algorithm>

#include <httplib.h>

#include "fuzz/fuzz_support.h"
#include "webapp/upload_receiver.h"

namespace fs = std::filesystem;
using quorvel::webapp::UploadReceiver;

namespace {

constexpr unsigned long long kLimit = 4096;  // small, so the size limit is reached too

struct Harness {
  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<unsigned long long> last_received{0};
  std::atomic<int> last_outcome{-1};  // the receiver's outcome for the last request handled
  std::atomic<int> in_flight{0};      // handlers running

  Harness() {
    dir = quorvel::fuzz::scratch_file("marker", "").parent_path() / "uploads";
    fs::create_directories(dir);
    server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
      ++in_flight;
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{in_flight};
      UploadReceiver receiver(dir, "s", kLimit,
                              [](const std::string& s) { return s == ".txt" || s == ".docx" || s == ".pdf"; });
      if (!req.is_multipart_form_data()) {
        reader([](const char*, std::size_t) { return true; });
        res.status = 422;
        return;
      }
      const bool complete = reader([&](const httplib::MultipartFormData& p) { return receiver.on_header(p); },
                                   [&](const char* d, std::size_t n) { return receiver.on_data(d, n); });
      const auto outcome = receiver.finish(complete);
      last_received = receiver.received();
      last_outcome = static_cast<int>(outcome);
      res.status = outcome == UploadReceiver::Outcome::stored ? 200 : 400;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

Harness& harness() {
  static Harness* h = new Harness();  // lives for the whole process
  return *h;
}

// Sends the request on a raw socket, the body cut short when `cut` (the declared length
// stays the full one), then reads until the server closes. Returns the status, 0 for none.
int send_raw(int port, const std::string& head, std::string_view body, bool cut) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  std::string out = head;
  out.append(cut ? body.substr(0, body.size() / 2) : body);
  for (std::size_t sent = 0; sent < out.size();) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (cut) ::shutdown(fd, SHUT_WR);  // the client goes away mid-body
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  std::string boundary(input.substr(0, std::min<std::size_t>(newline, 70)));
  for (char& c : boundary)
    if (c < 0x21 || c > 0x7e) c = 'x';
  if (boundary.empty()) boundary = "b";
  const std::string_view body = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  const bool cut = (static_cast<unsigned char>(boundary[0]) & 1) != 0;

  const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: multipart/form-data; boundary=" + boundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  h.last_received = 0;
  h.last_outcome = -1;
  const int status = send_raw(h.port, head, body, cut);
  // A reset connection can end the exchange before the handler has finished: wait for it.
  while (h.in_flight.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const bool stored = h.last_outcome.load() == static_cast<int>(UploadReceiver::Outcome::stored);

  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(h.dir)) {
    ++files;
    if (!e.is_regular_file() || e.is_symlink()) __builtin_trap();
    if (e.path().filename().string().rfind("s-", 0) != 0) __builtin_trap();
    if (e.file_size() != h.last_received || e.file_size() > kLimit) __builtin_trap();
    fs::remove(e.path());
  }
  // The directory holds exactly what the receiver reported; an answer, when one arrived, says so.
  if (files != (stored ? 1u : 0u)) __builtin_trap();
  if (status != 0 && (status == 200) != stored) __builtin_trap();
  return 0;
}
