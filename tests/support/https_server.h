// A loopback HTTPS server with its own test CA, for the model download tests. The CA and
// the server certificate (for 127.0.0.1) are made once per test binary with the openssl
// command; clients trust only that CA (CURLOPT_CAINFO).
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

struct TestCa {
  std::filesystem::path dir, ca_pem, cert_pem, key_pem;
};

// Generated on first use in a directory that lives for the whole test binary.
inline const TestCa& test_ca() {
  static const TestCa ca = [] {
    TestCa c;
    c.dir = std::filesystem::temp_directory_path() / ("quorvel-test-ca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(c.dir);
    c.ca_pem = c.dir / "ca.pem";
    c.cert_pem = c.dir / "server.pem";
    c.key_pem = c.dir / "server.key";
    const std::string d = c.dir.string();
    const std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Quorvel Test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' 2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) throw std::runtime_error("openssl failed");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("quorvel-test-ca-" + std::to_string(::getpid())),
                                  ec);
    });
    return c;
  }();
  return ca;
}

// An HTTPS server on 127.0.0.1 (ephemeral port) running on its own thread.
class HttpsServer {
 public:
  HttpsServer() : server_(test_ca().cert_pem.c_str(), test_ca().key_pem.c_str()) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  }
  ~HttpsServer() { stop(); }
  httplib::SSLServer& server() { return server_; }
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::testing
